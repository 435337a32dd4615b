#include "json_read.hpp"

#include <cstdint>
#include <limits>

namespace hxv {

namespace {

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value strtoul(s, nullptr, 16) gives for a string made of exactly these four bytes. Done by
// hand because the bytes sit inside a longer text with no terminator after them.
uint64_t hex4(const char* p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    while (i < 4 && isCSpace(s[i])) ++i;
    bool negative = false;
    if (i < 4 && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A 0x prefix counts only when a digit follows it; otherwise the 0 alone is read, which gives
    // the same value, so the prefix can simply be skipped when a digit follows.
    if (i + 2 < 4 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexDigit(s[i + 2]) >= 0)
        i += 2;
    uint64_t v = 0;
    for (int d; i < 4 && (d = hexDigit(s[i])) >= 0; ++i) v = v * 16 + static_cast<unsigned>(d);
    return negative ? uint64_t{0} - v : v;
}

void appendUtf8(std::string& out, uint32_t v) {
    if (v <= 0x7F) {
        out.push_back(static_cast<char>(v));
    } else if (v <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | ((v >> 12) & 0x1F)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
}

}  // namespace

bool readString(std::string_view text, std::size_t pos, std::string& out, std::size_t* end) {
    const std::size_t n = text.size();
    if (pos >= n || text[pos] != '"') return false;
    out.clear();
    std::size_t i = pos + 1;
    for (;;) {
        // Copy the run of plain bytes in one go; raw control and non-ASCII bytes included.
        std::size_t j = i;
        while (j < n && text[j] != '"' && text[j] != '\\') ++j;
        out.append(text.data() + i, j - i);
        i = j;
        if (i >= n) return false;  // no closing quote
        if (text[i] == '"') {
            if (end) *end = i;
            return true;
        }
        if (i + 1 >= n) return false;  // text ends right after the backslash
        switch (text[i + 1]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
                // All four bytes are consumed whatever they are, even a quote among them.
                if (i + 5 >= n) return false;
                appendUtf8(out, static_cast<uint32_t>(hex4(text.data() + i + 2)));
                i += 6;
                continue;
            default: return false;
        }
        i += 2;
    }
}

std::size_t keySearch(std::string_view line, std::string_view key) {
    std::string pattern;
    pattern.reserve(key.size() + 2);
    pattern.push_back('"');
    pattern.append(key);
    pattern.push_back('"');
    std::size_t at = line.find(pattern);
    if (at == std::string_view::npos) return std::string_view::npos;
    std::size_t colon = line.find(':', at + pattern.size());
    if (colon == std::string_view::npos) return std::string_view::npos;
    std::size_t p = colon + 1;
    while (p < line.size() && line[p] == ' ') ++p;
    return p;
}

std::string field(std::string_view line, std::string_view key) {
    std::size_t p = keySearch(line, key);
    std::string out;
    if (p == std::string_view::npos || !readString(line, p, out)) return {};
    return out;
}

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

}  // namespace hxv
