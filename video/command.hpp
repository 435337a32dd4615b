// One host command line in, the one action it asks for out. Pure, so the whole per-line
// decision of the command loop can be tested and fuzzed without a window. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace hxv {

struct Action {
    enum Kind { None, Close, Focus, Navigate, Eval };
    Kind kind = None;
    std::string text;  // the address for Navigate, the script for Eval
};

// What the command loop does with one line (at most kMaxCommandLine bytes, line_reader.hpp;
// no line feed).
Action decideCommand(std::string_view line);

}  // namespace hxv
