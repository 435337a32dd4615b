#include "json_read.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using hxv::field;
using hxv::readString;
using hxv::readVolume;

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// One readString case: the text, where reading starts, the expected result, and what out must hold
// even after a failure.
struct ReadCase {
    const char* label;
    std::string text;
    std::size_t pos;
    bool ok;
    std::string out;  // expected content of out afterwards (ok or not)
};

TEST(ReadString, Table) {
    const ReadCase cases[] = {
        {"plain ascii", R"("hello")", 0, true, "hello"},
        {"utf8 and raw controls copied", "\"\xc3\xa9\t\r\x01\x7f\xff\"", 0, true, "\xc3\xa9\t\r\x01\x7f\xff"},
        {"raw zero byte copied", "\"a\0b\""s, 0, true, "a\0b"s},
        {"empty literal", R"("")", 0, true, ""},
        {"starts mid text", R"(xx"ab"yy)", 2, true, "ab"},
        {"bytes after closing quote ignored", "\"ab\"\\x\"\xff", 0, true, "ab"},
        {"all short escapes", R"("\"\\\/\b\f\n\r\t")", 0, true, "\"\\/\b\f\n\r\t"},
        {"u 0041", R"("\u0041")", 0, true, "A"},
        {"u 00e9", R"("\u00e9")", 0, true, "\xc3\xa9"},
        {"u 00E9", R"("\u00E9")", 0, true, "\xc3\xa9"},
        {"u 07ff two bytes", R"("\u07ff")", 0, true, "\xdf\xbf"},
        {"u 0800 three bytes", R"("\u0800")", 0, true, "\xe0\xa0\x80"},
        {"u 20ac", R"("\u20ac")", 0, true, "\xe2\x82\xac"},
        {"u ffff", R"("\uffff")", 0, true, "\xef\xbf\xbf"},
        {"u 0000 gives zero byte", R"("a\u0000b")", 0, true, "a\0b"s},
        {"surrogates stay unpaired", R"("\ud83d\ude00")", 0, true, "\xed\xa0\xbd\xed\xb8\x80"},
        {"u two digits then quote: quote consumed", R"("\u41"xy"z")", 0, true, "Ay"},
        {"u no hex digit gives zero byte", R"("\uzzzzq")", 0, true, "\0q"s},
        {"u with leading space and 0x", R"("\u 0x1")", 0, true, "\x01"},
        {"u minus sign wraps", R"("\u-001")", 0, true, "\xff\xbf\xbf"},
        {"u backslash and quote among the four", R"("\u4\"x")", 0, true, "\x04"},
        {"no closing quote keeps partial", R"("abc)", 0, false, "abc"},
        {"ends after backslash", R"("ab\)", 0, false, "ab"},
        {"unknown escape x", R"("a\x41")", 0, false, "a"},
        {"unknown escape a", R"("\a")", 0, false, ""},
        {"unknown escape 0", R"("\0")", 0, false, ""},
        {"unknown escape single quote", R"("\'")", 0, false, ""},
        {"upper-case U refused", R"("\U0041")", 0, false, ""},
        {"u three bytes left", R"("\u41")", 0, false, ""},
        {"u two bytes left, quote among them", R"(x"\u4")", 1, false, ""},
        {"u exactly four then end", R"("\u0041)", 0, false, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // out starts as junk, so the cases show that readString clears it once a string opens and
        // that a failed read keeps the part decoded so far.
        std::string out = "junk";
        EXPECT_EQ(readString(c.text, c.pos, out), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ReadString, FalseWithoutOpeningQuoteLeavesOutUntouched) {
    const struct {
        const char* label;
        std::string_view text;
        std::size_t pos;
    } cases[] = {
        {"empty text", "", 0},
        {"pos at end", R"("a")", 3},
        {"pos far beyond end", R"("a")", 1000},
        {"not a quote", R"(x"a")", 0},
        {"single quote", "'a'", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without an opening quote at pos, including pos at or past the end, nothing is written to
        // out.
        std::string out = "keep";
        EXPECT_FALSE(readString(c.text, c.pos, out));
        EXPECT_EQ(out, "keep");
    }
}

// Independent oracle: strtoul on a NUL-terminated copy of the four bytes, encoded as the
// 1-3 byte form of its low 32 bits.
std::string expectedForFour(const unsigned char four[4]) {
    // The four bytes are copied into a zeroed five-byte buffer so strtoul stops at the end of the
    // escape; a zero byte among them ends the number early.
    char copy[5] = {};
    std::memcpy(copy, four, 4);
    // strtoul accepts leading white space, a sign and 0x, and negative text wraps; only the low 32
    // bits are kept.
    const auto v = static_cast<uint32_t>(std::strtoul(copy, nullptr, 16));
    std::string s;
    if (v <= 0x7F) {
        s += static_cast<char>(v);
    } else if (v <= 0x7FF) {
        s += static_cast<char>(0xC0 | (v >> 6));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        // Masking with 0x1F makes values above 0xFFFF still fit one lead byte: 0xFFFFFFFF gives FF
        // BF BF.
        s += static_cast<char>(0xE0 | ((v >> 12) & 0x1F));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
    return s;
}

// 23 bytes to the fourth power gives 279841 escapes, each checked on its own.
TEST(ReadString, UnicodeEscapeMatchesStrtoulOnEveryMixOfInterestingBytes) {
    // Every byte class strtoul treats specially, plus quote, backslash, zero and high bytes.
    const unsigned char alphabet[] = {' ', '\t', '\n', '\v', '\f', '\r', '+', '-', '0', '1', '9',
                                      'a', 'f', 'A', 'F', 'g', 'x', 'X', '"', '\\', '\0', 0x80, 0xff};
    std::size_t failures = 0;
    for (unsigned char a : alphabet)
        for (unsigned char b : alphabet)
            for (unsigned char c : alphabet)
                for (unsigned char d : alphabet) {
                    const unsigned char four[4] = {a, b, c, d};
                    std::string text = "\"\\u";
                    text.append(reinterpret_cast<const char*>(four), 4);
                    text += "\"";
                    std::string out;
                    const bool ok = readString(text, 0, out);
                    // Only the first five failures are reported, so a broken reader does not flood
                    // the log; the final count still shows every failure.
                    if ((!ok || out != expectedForFour(four)) && ++failures <= 5)
                        ADD_FAILURE() << "escape bytes " << int(a) << ' ' << int(b) << ' ' << int(c)
                                      << ' ' << int(d);
                }
    EXPECT_EQ(failures, 0u);
}

// field accepts only spaces between the colon and the opening quote, not tabs or carriage returns.
// It finds the first place the quoted key text appears, even as a value: in the case where the key
// text is an earlier value, "cmd" is found as a value, and the string after the next colon, focus,
// is returned. An empty string is returned both for an empty value and for any failure.
TEST(Field, Table) {
    const struct {
        const char* label;
        std::string_view line;
        const char* key;
        std::string want;
    } cases[] = {
        {"string member", R"({"cmd":"play"})", "cmd", "play"},
        {"spaces after colon", R"({"cmd":   "play"})", "cmd", "play"},
        {"tab after colon", "{\"cmd\":\t\"play\"}", "cmd", ""},
        {"carriage return after colon", "{\"cmd\":\r\"play\"}", "cmd", ""},
        {"anything between key and colon", R"({"cmd" junk :"play"})", "cmd", "play"},
        {"number value", R"({"cmd":5})", "cmd", ""},
        {"true value", R"({"cmd":true})", "cmd", ""},
        {"null value", R"({"cmd":null})", "cmd", ""},
        {"object value", R"({"cmd":{"x":"y"}})", "cmd", ""},
        {"array value", R"({"cmd":["play"]})", "cmd", ""},
        {"missing key", R"({"cmdx":"play"})", "cmd", ""},
        {"key case matters", R"({"CMD":"play"})", "cmd", ""},
        {"first occurrence decides", R"({"cmd":"play","cmd":"pause"})", "cmd", "play"},
        {"key text as earlier value", R"({"a":"cmd","b":"focus","cmd":"play"})", "cmd", "focus"},
        {"key last without colon", R"({"x":1,"cmd")", "cmd", ""},
        {"escaped letter in value", R"({"cmd":"pl\u0061y"})", "cmd", "play"},
        {"escaped quote in value", R"({"cmd":"a\"b"})", "cmd", "a\"b"},
        {"unterminated value", R"({"cmd":"play)", "cmd", ""},
        {"empty value", R"({"cmd":""})", "cmd", ""},
        {"no bytes after colon", R"({"cmd":)", "cmd", ""},
        {"zero byte kept", "{\"url\":\"a\\u0000b\"}", "url", "a\0b"s},
        {"not json at all", "hello", "cmd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(field(c.line, c.key), c.want);
    }
}

// readVolume reads like base-ten strtol: leading C white space, one sign, digits, then it stops at
// any other byte, so fractions and exponents are cut. Values beyond int64_t saturate, and no
// digits means nullopt. The key search is textual, like field, so an earlier quoted v makes it
// read after the next colon.
TEST(ReadVolume, Table) {
    const struct {
        const char* label;
        std::string line;
        std::optional<int64_t> want;
    } cases[] = {
        {"zero", R"({"cmd":"volume","v":0})", 0},
        {"hundred", R"({"cmd":"volume","v":100})", 100},
        {"minus zero", R"({"cmd":"volume","v":-0})", 0},
        {"minus one", R"({"v":-1})", -1},
        {"hundred and one", R"({"v":101})", 101},
        {"plus sign", R"({"v":+7})", 7},
        {"fraction cut", R"({"v":40.9})", 40},
        {"exponent cut", R"({"v":4e1})", 4},
        {"spaces after colon", R"({"v":   55})", 55},
        {"tab after colon", "{\"v\":\t55}", 55},
        {"all c white space", "{\"v\": \t\n\v\f\r55}", 55},
        {"largest", R"({"v":9223372036854775807})", kMax},
        {"beyond largest saturates", R"({"v":9223372036854775808})", kMax},
        {"far beyond saturates", R"({"v":99999999999999999999999999999})", kMax},
        {"one above smallest", R"({"v":-9223372036854775807})", kMin + 1},
        {"smallest", R"({"v":-9223372036854775808})", kMin},
        {"below smallest saturates", R"({"v":-9223372036854775809})", kMin},
        {"string value", R"({"v":"40"})", std::nullopt},
        {"true", R"({"v":true})", std::nullopt},
        {"null", R"({"v":null})", std::nullopt},
        {"sign only", R"({"v":-})", std::nullopt},
        {"two signs", R"({"v":--4})", std::nullopt},
        {"nothing after colon", R"({"v":)", std::nullopt},
        {"no colon", R"({"v")", std::nullopt},
        {"no key", R"({"vol":40})", std::nullopt},
        {"quoted v earlier, no digit after next colon", R"({"a":"v","cmd":"volume","v":40})",
         std::nullopt},
        {"quoted v earlier, digit after next colon", R"({"a":"v","b":7,"v":40})", 7},
        {"digits end at zero byte", "{\"v\":4\0" "5}"s, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(readVolume(c.line), c.want);
    }
}

TEST(ReadVolume, MatchesStrtolOnRandomNumberText) {
    // The number is read in place, without a terminator; strtol on a terminated copy is the oracle.
    static constexpr char kAlphabet[] = " \t\n\v\f\r+-0123456789999.e\"x";
    std::mt19937 rng(12345);
    // sizeof kAlphabet - 2 leaves the terminating zero out of the picks; the repeated 9s make
    // digits more likely.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2), len(0, 24);
    for (int round = 0; round < 200000; ++round) {
        std::string number;
        for (std::size_t n = len(rng); n > 0; --n) number += kAlphabet[pick(rng)];
        const std::string line = R"({"v":)" + number;
        char* end = nullptr;
        errno = 0;
        // The comparison relies on long being 64 bits wide, so that strtol saturates at the same
        // bounds as readVolume.
        const long want = std::strtol(number.c_str(), &end, 10);
        // strtol leaves end at the start when it finds no number; readVolume must give nullopt
        // exactly in that case.
        const bool digits = end != number.c_str();
        const auto got = readVolume(line);
        if (got.has_value() != digits || (got && *got != want)) {
            ADD_FAILURE() << "number text \"" << number << "\"";
            // The first failure ends the loop, so one broken rule is reported once.
            break;
        }
    }
}

}  // namespace
