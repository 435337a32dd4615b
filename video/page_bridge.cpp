#include "page_bridge.hpp"

#include <random>

#include "json_read.hpp"

namespace hxv {

std::string newBridgeName() {
    // 22 symbols of 6 bits, 132 bits in all, from characters that need no quoting in JavaScript
    // or JSON. The name goes with every message the page posts, so it is kept short: a flood of
    // short messages left the main process a few MiB larger with 32 hex digits.
    static constexpr char kSymbols[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$";
    std::random_device source;
    std::string name = "_hx";
    unsigned word = 0;
    for (int i = 0; i < 22; ++i) {
        if (i % 5 == 0) word = static_cast<unsigned>(source());  // 5 symbols per 32-bit word
        name += kSymbols[word & 63];
        word >>= 6;
    }
    return name;
}

std::string bridgeScript(std::string_view name) {
    // The name is ours (letters, digits, _ and $) and needs no quoting beyond the quotes.
    std::string js = "(function(){'use strict';var n='";
    js.append(name);
    js.append(
        "',send=window[n],stringify=JSON.stringify,"
        "indexOf=Function.prototype.call.bind(String.prototype.indexOf),"
        "replace=Function.prototype.call.bind(String.prototype.replace),del=/\\x7f/g;"
        "delete window[n];"
        "window.hxVideo=function(text){"
        "if(typeof text==='string'&&indexOf(text,'\\x7f')<0)return send(text);"
        "var s=stringify(text);"
        "return send(typeof s==='string'?replace(s,del,'\\\\u007f'):null,0)}})()");
    return js;
}

bool readPageText(std::string_view request, std::string& out) {
    std::size_t end = 0;
    if (!readString(request, 1, out, &end)) return false;
    const std::string_view rest = request.substr(end + 1);
    if (rest == "]") return true;  // the text itself
    if (rest != ",0]") return false;
    // The JSON text of the argument: decoded a second time, through a buffer of this thread's
    // that keeps its capacity between calls.
    thread_local std::string json;
    json.swap(out);
    const bool ok = readString(json, 0, out);
    letGoIfLong(json);
    return ok;
}

}  // namespace hxv
