// Reference behaviour for the fuzz targets, written from the rules rather than from the code
// under test: slow and literal on purpose (naive search, strtoul/strtoll on a NUL-terminated
// copy), so that a fuzz target can compare the real routine with it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Prints what failed and aborts, so libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond)                                                   \
    do {                                                                   \
        if (!(cond)) ::oracle::fail(#cond, __FILE__, __LINE__);            \
    } while (0)

namespace oracle {

[[noreturn]] void fail(const char* what, const char* file, int line);

// readString's result: whether it succeeded, and whether it was allowed to write `out` at all.
struct Read {
    bool ok = false;
    bool touched = false;  // false: `out` must be left exactly as it was
    std::string out;       // the decoded bytes (all of them, or those before the failure)
};
Read readString(std::string_view text, std::size_t pos);

// The position after "key", the next colon and spaces; nothing when the key or colon is missing.
std::optional<std::size_t> keySearch(std::string_view line, std::string_view key);
std::string field(std::string_view line, std::string_view key);
std::optional<int64_t> volume(std::string_view line);

// The length of a message once encoded for the page line: 6 for control bytes other than tab,
// line feed and carriage return; 2 for those three, the quote and the backslash; 1 otherwise.
std::size_t encodedLength(std::string_view message);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s);

// A strict JSON reader for objects whose members are all strings: {"k":"v",...} with any JSON
// white space, standard escapes only, \u surrogates paired, raw bytes valid UTF-8, and nothing
// after the closing brace. Gives the members in order, or nothing when the text is not that.
struct Member {
    std::string key, value;
    bool operator==(const Member&) const = default;
};
std::optional<std::vector<Member>> parseStringObject(std::string_view text);

}  // namespace oracle
