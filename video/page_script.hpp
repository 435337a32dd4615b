// Scripts halvix-video evaluates in the page. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hxv {

// Leaves full-screen display if the document has a full-screen element (standard or prefixed form).
inline constexpr std::string_view kExitFullScript =
    "(function(d){if(d.fullscreenElement||d.webkitFullscreenElement)"
    "(d.exitFullscreen||d.webkitExitFullscreen).call(d)})(document)";

// window.hxVideoCommand&&window.hxVideoCommand('<name>') when value < 0, else with ,<value>.
// Formatted into 160 bytes (at most 159 of text); the name is inserted as given.
std::string pageCommandScript(const char* name, int64_t value);

}  // namespace hxv
