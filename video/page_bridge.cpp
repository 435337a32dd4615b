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
        "replace=Function.prototype.call.bind(String.prototype.replace),del=/\\x7f/g;"
        "delete window[n];"
        "window.hxVideo=function(text){"
        "var s=stringify(text);"
        "return send(typeof s==='string'?replace(s,del,'\\\\u007f'):null)}})()");
    return js;
}

bool readPageText(std::string_view request, std::string& out) {
    // One buffer per thread for the middle step, kept between calls (its capacity with it).
    thread_local std::string json;
    const bool ok = readString(request, 1, json) && readString(json, 0, out);
    letGoIfLong(json);
    return ok;
}

}  // namespace hxv
