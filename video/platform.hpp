// What halvix-video needs from the desktop beyond the webview library, named by purpose. The
// toolkit's calls live in one backend file (platform_gtk.cpp: GTK 4 + WebKitGTK 6.0), chosen in
// CMake. Every function here runs on the main thread.
#pragma once

#include "webview_api.h"

namespace hxv::platform {

// The name desktops know the program's windows by: WM_CLASS on X11, the app id on Wayland (to
// group, pin or give them an icon). Call before the toolkit starts, i.e. before webview_create.
void setProgramName(const char* name);

// Brings the window to the front, restores it if minimised, and gives it the input focus, as far
// as the desktop lets a program do that (see the README's platform notes on Wayland).
void raiseWindow(webview_t w);

// Calls fn(ctx) on the main thread each time the page's process ends without the program asking
// for it: a crash, a kill, or the engine's out-of-memory limit. The window is blank from then on
// until a page is loaded again.
void onPageProcessEnded(webview_t w, void (*fn)(void* ctx) noexcept, void* ctx);

// Loads the current page again (in a new page process when the old one has ended).
void reloadPage(webview_t w);

}  // namespace hxv::platform
