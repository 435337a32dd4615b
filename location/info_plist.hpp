// The Info dictionary on Linux: the host declares its keys in Info.plist (XML or binary) in the
// directory of its executable. Split out from the platform functions so tests can read any file.
#pragma once

#include <optional>
#include <string>

namespace hx::infoplist {

// Info.plist beside /proc/self/exe; empty if the executable's path cannot be read.
std::string pathBesideExecutable();

// Top-level keys of the root dictionary only. A missing, unreadable or malformed file, or a root
// that is not a dictionary, has no keys.
bool hasKey(const std::string& path, const char* key);
// The value under `key` if it is a string.
std::optional<std::string> stringValue(const std::string& path, const char* key);

}  // namespace hx::infoplist
