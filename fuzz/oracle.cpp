/*
 * Implements the reference routines that the fuzz targets compare the real code against.
 * readString decodes a JSON string literal leniently and keeps the bytes decoded before any
 * failure. keySearch finds the first quoted key and the value position after the next colon; field
 * and volume build on it to read a string or an integer. encodedLength counts 6, 2 or 1 output
 * bytes per message byte. The strict part (validUtf8, parseStringObject and their private helpers)
 * checks that a line is exact JSON. fail prints the failed check and aborts.
 */
#include "oracle.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oracle {

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

Read readString(std::string_view text, std::size_t pos) {
    Read r;
    // When pos is not at a quote, touched stays false and out stays empty.
    if (pos >= text.size() || text[pos] != '"') return r;
    r.touched = true;
    for (std::size_t i = pos + 1; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            r.ok = true;
            return r;
        }
        if (c != '\\') {
            r.out += c;
            i += 1;
            continue;
        }
        if (i + 1 >= text.size()) return r;
        const char e = text[i + 1];
        static const char kNames[] = "\"\\/bfnrt";
        static const char kBytes[] = "\"\\/\b\f\n\r\t";
        const char* plain = std::strchr(kNames, e);
        // strchr also matches the terminating NUL of kNames, so without the e != '\0' test a
        // backslash followed by a zero byte would pass as an escape.
        if (e != '\0' && plain != nullptr) {
            r.out += kBytes[plain - kNames];
            i += 2;
            continue;
        }
        if (e != 'u' || i + 5 >= text.size()) return r;
        // The four bytes alone, read the way strtoul(base 16) reads them.
        char four[5] = {text[i + 2], text[i + 3], text[i + 4], text[i + 5], '\0'};
        // strtoul stops at the first non-hex byte and also accepts leading spaces, a sign or a 0x
        // prefix, which makes this lenient. For example, 00e9 gives 0xE9 = 233, which is written
        // as 0xC0 + 3 and 0x80 + 41, that is C3 A9. Surrogate values are encoded on their own,
        // with no pairing.
        const auto w = static_cast<uint32_t>(std::strtoul(four, nullptr, 16));
        if (w < 0x80) {
            r.out += static_cast<char>(w);
        } else if (w < 0x800) {
            r.out += static_cast<char>(0xC0 + w / 64);
            r.out += static_cast<char>(0x80 + w % 64);
        } else {
            r.out += static_cast<char>(0xE0 + (w / 4096) % 32);
            r.out += static_cast<char>(0x80 + (w / 64) % 64);
            r.out += static_cast<char>(0x80 + w % 64);
        }
        i += 6;
    }
    return r;  // no closing quote
}

std::optional<std::size_t> keySearch(std::string_view line, std::string_view key) {
    const std::string pattern = '"' + std::string(key) + '"';
    for (std::size_t at = 0; at + pattern.size() <= line.size(); ++at) {
        if (line.compare(at, pattern.size(), pattern) != 0) continue;
        // Any bytes between the key and the first colon after it are skipped, not only white
        // space. After the colon, only spaces are skipped, not tabs.
        for (std::size_t c = at + pattern.size(); c < line.size(); ++c) {
            if (line[c] != ':') continue;
            std::size_t p = c + 1;
            while (p < line.size() && line[p] == ' ') ++p;
            return p;
        }
        return std::nullopt;  // only the first occurrence counts
    }
    return std::nullopt;
}

std::string field(std::string_view line, std::string_view key) {
    const auto p = keySearch(line, key);
    // A missing key, a missing colon and a value that is not a well-formed string all give the
    // same empty result as an empty string value.
    if (!p) return {};
    Read r = readString(line, *p);
    return r.ok ? r.out : std::string();
}

std::optional<int64_t> volume(std::string_view line) {
    const auto p = keySearch(line, "v");
    if (!p) return std::nullopt;
    const std::string rest(line.substr(*p));  // strtoll stops at a zero byte, as at any non-digit
    char* end = nullptr;
    // strtoll skips leading white space, accepts a sign and clamps an overflowing value to
    // LLONG_MAX or LLONG_MIN. For example, "v": -5 gives -5.
    const long long v = std::strtoll(rest.c_str(), &end, 10);
    if (end == rest.c_str()) return std::nullopt;  // no digit
    return static_cast<int64_t>(v);
}

std::size_t encodedLength(std::string_view message) {
    std::size_t n = 0;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        // Per byte: a tab costs 2, 0x01 costs 6, and 'a' costs 1.
        if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\') n += 2;
        else if (c < 0x20) n += 6;
        else n += 1;
    }
    return n;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when there is none.
std::size_t utf8Sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Rejecting C0 and C1, and narrowing the second byte after E0, ED, F0 and F4, excludes
    // overlong forms, surrogates and code points above U+10FFFF. Lead bytes F5 and above are
    // rejected.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (i + len > s.size() || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    return len;
}

void appendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    char buf[4];
    int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // For 0xE9: n = 2, buf[1] = 0x80 | 0x29 = 0xA9, leaving cp = 3. Then 0xF00 >> 2 = 0x3C0, and
    // OR-ing in 3 and taking the char keeps 0xC3.
    for (int k = n - 1; k > 0; --k, cp >>= 6) buf[k] = static_cast<char>(0x80 | (cp & 0x3F));
    buf[0] = static_cast<char>((0xF00 >> n) | cp);  // 0xC0, 0xE0 or 0xF0 plus the top bits
    out.append(buf, static_cast<std::size_t>(n));
}

std::optional<uint32_t> hex4Strict(std::string_view s, std::size_t p) {
    if (p + 4 > s.size()) return std::nullopt;
    static const char kDigits[] = "0123456789abcdef";
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const char c = s[p + k];
        // Folds A–F to lower case by adding 32. The NUL test is needed because strchr matches the
        // terminator.
        const char* d = std::strchr(kDigits, c >= 'A' && c <= 'F' ? c + 32 : c);
        if (c == '\0' || d == nullptr) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d - kDigits);
    }
    return v;
}

// On success p ends just past the closing quote. On failure p is left partway through, and callers
// give up on the whole text.
std::optional<std::string> strictString(std::string_view s, std::size_t& p) {
    if (p >= s.size() || s[p] != '"') return std::nullopt;
    std::string out;
    ++p;
    while (p < s.size()) {
        const auto c = static_cast<unsigned char>(s[p]);
        if (c == '"') {
            ++p;
            return out;
        }
        // JSON forbids raw control bytes inside a string.
        if (c < 0x20) return std::nullopt;
        if (c != '\\') {
            const std::size_t len = utf8Sequence(s, p);
            if (len == 0) return std::nullopt;
            out.append(s.substr(p, len));
            p += len;
            continue;
        }
        if (p + 1 >= s.size()) return std::nullopt;
        const char e = s[p + 1];
        p += 2;
        switch (e) {
            case '"': out += '"'; continue;
            case '\\': out += '\\'; continue;
            case '/': out += '/'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'u': break;
            default: return std::nullopt;
        }
        auto cp = hex4Strict(s, p);
        if (!cp) return std::nullopt;
        p += 4;
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;  // lone low surrogate
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (p + 2 > s.size() || s[p] != '\\' || s[p + 1] != 'u') return std::nullopt;
            auto low = hex4Strict(s, p + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            p += 6;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendCodePoint(out, *cp);
    }
    return std::nullopt;
}

void skipWhiteSpace(std::string_view s, std::size_t& p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
}

}  // namespace

// An empty text counts as valid.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8Sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Leading and trailing JSON white space are allowed, {} gives an empty list, and duplicate keys
// are kept in order.
std::optional<std::vector<Member>> parseStringObject(std::string_view s) {
    std::vector<Member> members;
    std::size_t p = 0;
    skipWhiteSpace(s, p);
    if (p >= s.size() || s[p++] != '{') return std::nullopt;
    skipWhiteSpace(s, p);
    if (p < s.size() && s[p] == '}') {
        ++p;
    } else {
        for (;;) {
            skipWhiteSpace(s, p);
            auto key = strictString(s, p);
            skipWhiteSpace(s, p);
            if (!key || p >= s.size() || s[p++] != ':') return std::nullopt;
            skipWhiteSpace(s, p);
            auto value = strictString(s, p);
            if (!value) return std::nullopt;
            members.push_back({std::move(*key), std::move(*value)});
            skipWhiteSpace(s, p);
            if (p >= s.size()) return std::nullopt;
            const char c = s[p++];
            if (c == '}') break;
            // A trailing comma fails, because the next pass expects a quoted key.
            if (c != ',') return std::nullopt;
        }
    }
    skipWhiteSpace(s, p);
    // Any byte after the closing brace makes the whole text invalid.
    if (p != s.size()) return std::nullopt;
    return members;
}

}  // namespace oracle
