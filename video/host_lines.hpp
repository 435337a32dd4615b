// The host output channel: every byte halvix-video writes to standard output goes through emit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hxv {

// Longest object emit writes; with its line feed a host line takes at most 1024 bytes on the pipe.
inline constexpr std::size_t kMaxHostLine = 1023;

inline constexpr std::string_view kHelloLine = R"({"t":"hello","v":2,"mode":"window"})";
inline constexpr std::string_view kClosedLine = R"({"t":"closed"})";

// Writes `line` and a line feed to standard output and flushes, holding one lock throughout, so
// lines from different threads never interleave.
// A line longer than kMaxHostLine is dropped whole, without taking the lock. Any thread.
void emit(std::string_view line);

// The `page` host line for a decoded page message: {"t":"page","m":"<encoded>"}. Control bytes
// become \t \n \r or \u00xx, quote and backslash are escaped, every other byte is copied.
std::string pageLine(std::string_view message);

// The same line written into `line` (its old contents replaced, its capacity kept): the page
// bridge reuses one buffer for every message instead of allocating a line per message.
void writePageLine(std::string& line, std::string_view message);

}  // namespace hxv
