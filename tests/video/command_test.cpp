/*
 * Checks two steps of the video command path: pageCommandScript, which builds the page script
 * calling window.hxVideoCommand with a name and an optional number, and decideCommand, which turns
 * one JSON input line into an Action whose kind and text are compared. The table test builds its
 * expected Eval texts with pageCommandScript itself, so the two tests together fix the exact
 * script bytes that decideCommand hands on.
 */
#include "command.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "page_script.hpp"

namespace {

using namespace std::string_literals;
using hxv::Action;
using hxv::decideCommand;
using hxv::pageCommandScript;

// Extreme int64_t values: kMin shows that any negative argument, not only -1, leaves the number
// out, and kMax gives the longest number text.
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

TEST(PageCommandScript, Forms) {
    // A negative number drops the ",N" part, so play and pause get a call with the name alone.
    EXPECT_EQ(pageCommandScript("play", -1), "window.hxVideoCommand&&window.hxVideoCommand('play')");
    EXPECT_EQ(pageCommandScript("pause", kMin), "window.hxVideoCommand&&window.hxVideoCommand('pause')");
    // Zero counts as a number and is written, so only negative values mean no argument.
    EXPECT_EQ(pageCommandScript("volume", 0), "window.hxVideoCommand&&window.hxVideoCommand('volume',0)");
    EXPECT_EQ(pageCommandScript("volume", 100),
              "window.hxVideoCommand&&window.hxVideoCommand('volume',100)");
    EXPECT_EQ(pageCommandScript("x", kMax),
              "window.hxVideoCommand&&window.hxVideoCommand('x',9223372036854775807)");
    // The name goes in unescaped.
    EXPECT_EQ(pageCommandScript("a')+('b", -1), "window.hxVideoCommand&&window.hxVideoCommand('a')+('b')");
}

// The result is cut to its first 159 bytes even in the middle of the name, so a 200-byte name
// yields a script ending inside the quoted name with no closing parenthesis.
TEST(PageCommandScript, CutAt159Bytes) {
    const std::string name(200, 'n');
    const std::string full = "window.hxVideoCommand&&window.hxVideoCommand('" + name + "',5)";
    EXPECT_EQ(pageCommandScript(name.c_str(), 5), full.substr(0, 159));
    const std::string fits(159 - 48, 'n');  // 48 bytes of frame around the name
    // 111 name bytes plus the 48-byte frame is exactly 159, so this script is kept whole: the
    // limit keeps 159 bytes, not 158.
    EXPECT_EQ(pageCommandScript(fits.c_str(), -1).size(), 159u);
    EXPECT_EQ(pageCommandScript(fits.c_str(), -1).back(), ')');
}

TEST(DecideCommand, Table) {
    const std::string play = pageCommandScript("play", -1);
    const std::string pause = pageCommandScript("pause", -1);
    // exitfull maps to a fixed script constant rather than to a pageCommandScript call.
    const std::string exitFull(hxv::kExitFullScript);
    const std::string url = "https://halvix.com/app/video?id=2";
    const struct {
        const char* label;
        std::string line;
        Action::Kind kind;
        // Expected Action text: the script for Eval, the decoded address for Navigate, empty for
        // every other kind.
        std::string text;
    } cases[] = {
        {"close", R"({"cmd":"close"})", Action::Close, ""},
        {"focus", R"({"cmd":"focus"})", Action::Focus, ""},
        {"play", R"({"cmd":"play"})", Action::Eval, play},
        {"pause", R"({"cmd":"pause"})", Action::Eval, pause},
        {"exitfull", R"({"cmd":"exitfull"})", Action::Eval, exitFull},
        {"volume 0", R"({"cmd":"volume","v":0})", Action::Eval, pageCommandScript("volume", 0)},
        {"volume 100", R"({"cmd":"volume","v":100})", Action::Eval, pageCommandScript("volume", 100)},
        {"volume -0", R"({"cmd":"volume","v":-0})", Action::Eval, pageCommandScript("volume", 0)},
        {"volume 40.9", R"({"cmd":"volume","v":40.9})", Action::Eval, pageCommandScript("volume", 40)},
        {"volume tab", "{\"cmd\":\"volume\",\"v\":\t40}", Action::Eval, pageCommandScript("volume", 40)},
        {"volume -1", R"({"cmd":"volume","v":-1})", Action::None, ""},
        {"volume 101", R"({"cmd":"volume","v":101})", Action::None, ""},
        {"volume huge", R"({"cmd":"volume","v":18446744073709551656})", Action::None, ""},
        {"volume huge negative", R"({"cmd":"volume","v":-18446744073709551616})", Action::None, ""},
        {"volume as string", R"({"cmd":"volume","v":"40"})", Action::None, ""},
        {"volume missing", R"({"cmd":"volume"})", Action::None, ""},
        {"navigate", R"({"cmd":"navigate","url":"https://halvix.com/app/video?id=2"})", Action::Navigate,
         url},
        {"navigate escaped slashes", R"({"cmd":"navigate","url":"https:\/\/halvix.com\/app\/video?id=2"})",
         Action::Navigate, url},
        {"navigate zero byte kept", R"({"cmd":"navigate","url":"https://halvix.com/app/video?a\u0000b"})",
         Action::Navigate, "https://halvix.com/app/video?a\0b"s},
        {"navigate refused", R"({"cmd":"navigate","url":"https://evil.example/app/video?"})",
         Action::None, ""},
        {"navigate no url", R"({"cmd":"navigate"})", Action::None, ""},
        {"navigate url not string", R"({"cmd":"navigate","url":5})", Action::None, ""},
        {"navigate empty url", R"({"cmd":"navigate","url":""})", Action::None, ""},
        {"escaped letter in name", R"({"cmd":"cl\u006fse"})", Action::Close, ""},
        {"upper case name", R"({"cmd":"Close"})", Action::None, ""},
        {"space inside name", R"({"cmd":"clo se"})", Action::None, ""},
        {"trailing space in name", R"({"cmd":"close "})", Action::None, ""},
        {"prefix of a name", R"({"cmd":"clos"})", Action::None, ""},
        {"name with zero byte", R"({"cmd":"close\u0000"})", Action::None, ""},
        {"unknown name", R"({"cmd":"stop"})", Action::None, ""},
        {"cmd not a string", R"({"cmd":1})", Action::None, ""},
        {"no cmd", R"({"url":"x"})", Action::None, ""},
        {"empty line", "", Action::None, ""},
        {"not json", "close", Action::None, ""},
        {"carriage return after object", "{\"cmd\":\"close\"}\r", Action::Close, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Kind and text are both checked, so a None or Close result must also come with empty
        // text.
        const Action a = decideCommand(c.line);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.text, c.text);
    }
}

}  // namespace
