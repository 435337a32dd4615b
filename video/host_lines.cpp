#include "host_lines.hpp"

#include <cstdio>
#include <mutex>

namespace hxv {

namespace {
// Guards standard output for a whole line (bytes, line feed, flush).
std::mutex g_out;
}  // namespace

void emit(std::string_view line) {
    if (line.size() > kMaxHostLine) return;
    std::lock_guard<std::mutex> lock(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string pageLine(std::string_view message) {
    std::string line;
    writePageLine(line, message);
    return line;
}

void writePageLine(std::string& line, std::string_view message) {
    static constexpr std::string_view kHead = R"({"t":"page","m":")";
    static constexpr char kHex[] = "0123456789abcdef";
    line.clear();
    // Exact for the common case (no escapes); a message with escapes grows it once or twice.
    line.reserve(kHead.size() + message.size() + 2);
    line.append(kHead);
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        line.append(message.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '\t': line.append("\\t"); break;
            case '\n': line.append("\\n"); break;
            case '\r': line.append("\\r"); break;
            case '"': line.append("\\\""); break;
            case '\\': line.append("\\\\"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                line.append(esc, sizeof esc);
            }
        }
    }
    line.append(message.data() + run, message.size() - run);
    line.append("\"}");
}

}  // namespace hxv
