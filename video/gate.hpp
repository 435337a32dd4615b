// The page address gate: the only addresses halvix-video itself loads.
#pragma once

#include <string_view>

namespace hxv {

// Scheme, the product's web host (lower case, no port, no user part) and the video path up to
// the question mark that opens the query.
inline constexpr std::string_view kAllowedPrefix = "https://halvix.com/app/video?";

// True when `address` starts with kAllowedPrefix byte for byte. Nothing after the prefix is
// examined; no decoding or normalising of any kind. Pure; any thread.
bool allowed(std::string_view address);

}  // namespace hxv
