// The page's side of the bridge: window.hxVideo, and the reading of what it sends. Pure; any
// thread (newBridgeName reads the system's random source).
//
// window.hxVideo is our own function, defined by a script the view runs at the start of every
// top document. It hands its argument to a binding of the webview library under an unguessable
// name, and removes that name from the page:
// - a string goes as it is, the common case and the cheapest (the library's JSON encoding is the
//   only one), unless it holds a raw DEL (0x7F): the library's JSON reader drops any message that
//   holds one. Such a string, and any other value, goes as its JSON text with DEL written as the
//   escape \u007f, marked by a second argument 0, and is decoded twice;
// - the library's message handler is reachable from every frame, cross-origin ones included, but
//   a message counts only when it names the binding, which only the top document ever knew.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hxv {

// "_hx" and 22 symbols (132 bits) from the system's random source: a new name every run.
std::string newBridgeName();

// The script that defines window.hxVideo(text) over the binding `name`. Taken at document start,
// it keeps its own JSON.stringify, String.prototype.indexOf and String.prototype.replace, so a
// page that replaces them later changes nothing (stringify needs no `this`; indexOf and replace
// are bound through call, so no argument array is made per message). hxVideo returns the
// binding's promise (it resolves to null).
std::string bridgeScript(std::string_view name);

// The text a page posted, from the binding's request (the JSON array of the call's arguments):
// either ["text"] or ["JSON text of the argument",0]. False when the argument was not a string
// or the request has neither form.
bool readPageText(std::string_view request, std::string& out);

// The bridge keeps its buffers between messages, with their capacity, so that a message costs no
// allocation once warm; a buffer that a long message grew past this is let go, so what stays is
// small whatever the page sends.
inline constexpr std::size_t kKeptBuffer = 64 * 1024;
inline void letGoIfLong(std::string& buffer) {
    if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

}  // namespace hxv
