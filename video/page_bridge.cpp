#include "page_bridge.hpp"

#include <random>

#include "json_read.hpp"

namespace hxv {

std::string newBridgeName() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string name = "__hxv_";
    for (int i = 0; i < 4; ++i) {
        const auto word = static_cast<unsigned>(source());
        for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(word >> shift) & 0xF];
    }
    return name;
}

std::string bridgeScript(std::string_view name) {
    // The name is ours (hex digits and underscores) and needs no quoting beyond the quotes.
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
