// One host command line in, the one action it asks for out. Pure, so the whole per-line
// decision of the command loop can be tested and fuzzed without a window. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hxv {

// A command line longer than this is discarded whole.
inline constexpr std::size_t kMaxCommandLine = 1024;

// The "v" member read as strtol(base 10) would after the key search: white space, sign, digits,
// saturating at the 64-bit range. Nothing when the key, the colon or any digit is missing.
std::optional<int64_t> readVolume(std::string_view line);

struct Action {
    enum Kind { None, Close, Focus, Navigate, Eval };
    Kind kind = None;
    std::string text;  // the address for Navigate, the script for Eval
};

// What the command loop does with one line (at most kMaxCommandLine bytes, no line feed).
Action decideCommand(std::string_view line);

}  // namespace hxv
