// Byte-level JSON string reading: the only JSON halvix-video ever reads. No parser, no tree:
// values are found by the first occurrence of the quoted key. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hxv {

// The white space strtol and strtoul pass over: space, \t \n \v \f \r.
inline bool isCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decodes the JSON string literal that starts at `pos`. True: `out` holds its decoded bytes.
// False with `out` untouched when `pos` is past the end or not on a double quote; false with
// `out` emptied (partial bytes) when the literal is cut off or holds an escape outside the nine
// accepted ones. \u reads its four bytes the way strtoul(base 16) would and writes the low
// 32 bits as 1-3 UTF-8 bytes; surrogates are not paired. `end`, when given, gets the position of
// the closing quote on success.
bool readString(std::string_view text, std::size_t pos, std::string& out,
                std::size_t* end = nullptr);

// The key search: first "key" (quoted) in `line`, then the first colon after it, then spaces.
// Returns the position reached, or std::string_view::npos when the key or the colon is missing.
std::size_t keySearch(std::string_view line, std::string_view key);

// The decoded string value for `key`, or empty when the search fails or no valid literal stands
// there (a missing member and an empty string read the same).
std::string field(std::string_view line, std::string_view key);

// The "v" member read as strtol(base 10) would after the key search: white space, sign, digits,
// saturating at the 64-bit range. Nothing when the key, the colon or any digit is missing.
std::optional<int64_t> readVolume(std::string_view line);

}  // namespace hxv
