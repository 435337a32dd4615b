#include "host_lines.hpp"

#include <cstdio>

namespace hxv {

std::mutex g_out;

void emit(const std::string& line) {
    if (line.size() > kMaxHostLine) return;
    std::lock_guard<std::mutex> lock(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace hxv
