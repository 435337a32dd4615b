/*
 * Defines the benchmark inputs as namespace-scope constants that are built once, during static
 * initialization. Several are derived from an earlier constant in this same file, which only works
 * because definitions within one file are initialized in the order they appear. The 1024-byte
 * worst cases are produced by padding a head up to that size.
 */
#include "inputs.hpp"

namespace bench {
namespace {

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// Pads `line` with `fill` before its last `tail` bytes until it is 1024 bytes long.
std::string padTo1024(std::string head, char fill, const std::string& tail) {
    // head and tail together must not exceed 1024 bytes, or the unsigned subtraction wraps around.
    // Every call in this file stays well below that.
    head.append(1024 - head.size() - tail.size(), fill);
    return head + tail;
}

}  // namespace

const std::string kTypicalMessage =
    R"({"t":"state","paused":false,"time":128.48,"duration":5400.2,"volume":40,"full":false})";
// Puts a backslash before each quote of the message and wraps the result in [" and "], giving the
// message as a one-element array. It must stay after kTypicalMessage, which it reads during
// initialization.
const std::string kTypicalRequest = [] {
    std::string r = "[\"";
    for (const char c : kTypicalMessage) {
        if (c == '"') r += '\\';
        r += c;
    }
    return r + "\"]";
}();
// Subtracting 4 removes the [" and "] so that, once they are put back, the total length matches
// kTypicalRequest.
const std::string kPlainRequest = "[\"" + std::string(kTypicalRequest.size() - 4, 'x') + "\"]";
// 1 opening quote, plus 170 six-byte escapes (1020), plus an escaped backslash and the closing
// quote (3), gives 1024.
const std::string kUnicodeEscapes = "\"" + repeat("\\u00e9", 170) + "\\\\\"";
// 1 + 511 × 2 + 1 = 1024.
const std::string kQuoteEscapes = "\"" + repeat("\\\"", 511) + "\"";

const std::string kVolumeLine = R"({"cmd":"volume","v":40})";
const std::string kPlayLine = R"({"cmd":"play"})";
const std::string kNavigateLine =
    R"({"cmd":"navigate","url":"https://halvix.com/app/video?id=4711&t=0&lang=en"})";
const std::string kEscapedNavigateLine = padTo1024(
    R"({"cmd":"navigate","url":"https:\/\/halvix.com\/app\/video?q=)", 'x', "\\u0041\"}");
const std::string kLateKeyLine = padTo1024(R"({"pad":")", '"', R"(","cmd":"play"})");
const std::string kLongNumberLine = padTo1024(R"({"cmd":"volume","v":)", '0', "40}");

const std::string kControlMessage(1004, '\x01');
// 167 × 6 + 2 = 1004 encoded bytes. Adding the 19 bytes of framing gives a 1023-byte line, the
// longest that emit writes.
const std::string kLargestWrittenMessage = std::string(167, '\x01') + "aa";

}  // namespace bench
