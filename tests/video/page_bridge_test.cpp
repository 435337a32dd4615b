/*
 * Checks readPageText against a table of requests, each a JSON array as the webview library passes
 * it, and checks newBridgeName for shape and freshness. A request is accepted in two forms: a lone
 * string argument, decoded once, or a string followed by 0, whose content is JSON text that must
 * itself be a string and is decoded a second time. Any other shape is refused, as is trailing text
 * or an inner text that is not a string.
 */
#include "page_bridge.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// One table row; when ok is false, out is never compared, so text is left empty there.
struct Case {
    const char* label;
    std::string request;  // as the webview library hands it over
    bool ok;
    std::string text;
};

TEST(ReadPageText, Table) {
    const Case cases[] = {
        {"plain", R"(["abc"])", true, "abc"},
        {"empty text", R"([""])", true, ""},
        {"escapes decoded once", R"(["q\"b\\s\n\u0001\u0000"])", true, "q\"b\\s\n\x01\0"s},
        {"lone surrogate as its three bytes", R"(["\ud800"])", true, "\xed\xa0\x80"},
        {"raw UTF-8 passes", "[\"\xf0\x9f\x98\x80\"]", true, "\xf0\x9f\x98\x80"},
        // Marked by the second argument: the JSON text of the argument, decoded twice.
        {"DEL sent as an escape", R"(["\"a\\u007fb\"",0])", true, "a\x7f" "b"},
        {"quote and backslash escaped twice", R"(["\"q\\\"b\\\\s\"",0])", true, "q\"b\\s"},
        {"no string: null", "[null,0]", false, ""},
        {"no argument", "[]", false, ""},
        {"a number's JSON text", R"(["42",0])", false, ""},
        {"an object's JSON text", R"(["{\"m\":\"x\"}",0])", false, ""},
        {"inner text cut off", R"(["\"abc",0])", false, ""},
        {"outer text cut off", R"(["abc)", false, ""},
        {"neither form", R"(["abc",1])", false, ""},
        {"something after the array", R"(["abc"] )", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(hxv::readPageText(c.request, out), c.ok) << c.label;
        if (c.ok) {
            EXPECT_EQ(out, c.text) << c.label;
        }
    }
}

TEST(BridgeName, FreshNameEachTime) {
    const std::string a = hxv::newBridgeName(), b = hxv::newBridgeName();
    // The name must be the prefix _hx followed by 22 characters, each a letter, digit, underscore
    // or dollar sign.
    ASSERT_EQ(a.size(), 3u + 22u);
    EXPECT_EQ(a.rfind("_hx", 0), 0u);
    EXPECT_EQ(a.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$", 3),
              std::string::npos);
    // Two calls in a row must give different names.
    EXPECT_NE(a, b);
}

}  // namespace
