#include "command.hpp"

#include <limits>

#include "gate.hpp"
#include "json_read.hpp"
#include "page_script.hpp"

namespace hxv {

std::optional<int64_t> readVolume(std::string_view line) {
    std::size_t p = keySearch(line, "v");
    if (p == std::string_view::npos) return std::nullopt;
    const std::size_t n = line.size();
    // strtol(base 10) by hand: the line is not NUL-terminated after the number.
    while (p < n && isCSpace(static_cast<unsigned char>(line[p]))) ++p;
    bool negative = false;
    if (p < n && (line[p] == '+' || line[p] == '-')) negative = line[p++] == '-';
    // Magnitude limit: 2^63 - 1 upwards, 2^63 downwards; anything beyond saturates.
    const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
    uint64_t mag = 0;
    bool digits = false;
    for (; p < n && line[p] >= '0' && line[p] <= '9'; ++p) {
        digits = true;
        const unsigned d = static_cast<unsigned>(line[p] - '0');
        mag = (mag > (limit - d) / 10) ? limit : mag * 10 + d;
    }
    if (!digits) return std::nullopt;
    if (!negative) return static_cast<int64_t>(mag);
    return mag == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
}

Action decideCommand(std::string_view line) {
    const std::string cmd = field(line, "cmd");
    if (cmd == "close") return {Action::Close, {}};
    if (cmd == "focus") return {Action::Focus, {}};
    if (cmd == "navigate") {
        std::string url = field(line, "url");
        if (allowed(url)) return {Action::Navigate, std::move(url)};
        return {};
    }
    if (cmd == "play" || cmd == "pause") return {Action::Eval, pageCommandScript(cmd.c_str(), -1)};
    if (cmd == "exitfull") return {Action::Eval, std::string(kExitFullScript)};
    if (cmd == "volume") {
        const std::optional<int64_t> v = readVolume(line);
        if (v && *v >= 0 && *v <= 100) return {Action::Eval, pageCommandScript("volume", *v)};
        return {};
    }
    return {};
}

}  // namespace hxv
