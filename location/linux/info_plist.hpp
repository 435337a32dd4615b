// The Info dictionary on Linux: the host declares its keys in Info.plist (XML or binary) in the
// directory of its executable. The reader takes any path, so tests can read any file; the platform
// functions (info_and_clock.cpp) point it at the file beside the executable.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace hx::infoplist {

// Info.plist beside /proc/self/exe; empty if the executable's path cannot be read.
std::string pathBesideExecutable();

// Top-level keys of the root dictionary only. A missing, unreadable or malformed file, or a root
// that is not a dictionary, has no keys.
bool hasKey(const std::string& path, const char* key);
// Whether any of the keys is present, from one reading of the file.
bool hasAnyKey(const std::string& path, std::initializer_list<const char*> keys);
// The value under `key` if it is a string.
std::optional<std::string> stringValue(const std::string& path, const char* key);

}  // namespace hx::infoplist
