// The one seam between halvix-video and the platform's web engine: what the program needs from
// the window and the engine beyond the webview library's own C functions. Backends are chosen by
// the files CMake compiles, not by #ifdef, one folder a platform as in location/:
//   Linux   linux/platform.cpp   (the engine behind the webview library there)
// Every function here runs on the main thread, and every hook is called there.
#pragma once

#include <span>
#include <string_view>

#include "webview_api.h"

namespace hxv::platform {

// What the engine reports back to the program. Hooks must not throw.
struct Hooks {
    // A script handed to evaluate() has finished: run, thrown, or dropped.
    void (*scriptDone)() = nullptr;
    // The page's process ended without the program asking for it: a crash, a kill, or the
    // engine's memory limit. The window is blank from then on until a page is loaded again.
    void (*pageProcessEnded)() = nullptr;
};

// --diag, before prepareProcess: writes the host's HALVIX_VIDEO_GL as given on stderr, and from
// then on what the platform chooses for drawing the window, and why (attach writes it).
void diagnose();

// How the window draws. Where GL is software (no GPU, or its driver missing), web content is drawn
// without GL, which costs the engine about half the CPU and memory; with a GPU nothing changes.
// HALVIX_VIDEO_GL in the environment decides instead: "software" (also the toolkit's renderer
// without GL), "hardware" (the engine's defaults), "auto" or unset (detected). prepareProcess and
// attach apply it.

// Before webview_create, once: what the process must set or make before the toolkit starts and
// the window is shown. Among it, the name desktops know the window by (WM_CLASS on X11, the app
// id on Wayland): halvix-video. May run the main loop for a moment.
// Returns false when the engine could not start a sandboxed page process here (its sandbox tool
// is missing or may not create namespaces), after writing one line on stderr that names the
// cause and what to do: the program then ends as when no web view can be made. The page process
// is never started unsandboxed on the program's own decision.
bool prepareProcess();

// After webview_create, once, before the first navigation. From then on the view refuses
// every top-level load outside the address gate (hxv::allowed), however it is started: page
// script, link, form, refresh, history, new window, server redirect. The current page stays, and
// nothing is requested from the refused address. Frames inside the page still load any address.
// (about:blank in the top frame loads nothing and is let through: the engine cannot tell it from a
// frame's.)
//
// What the page embeds (players, ads, widgets of other sites) is a stranger, and the top
// document is one too as far as the user's machine goes. From attach() on, for every frame:
// - no download starts (nothing is written to or removed from the user's folders);
// - no script reads or writes the clipboard (the user's own copy and paste keys still work);
// - no credential prompt: HTTP authentication is refused, with a line on stderr when the page's
//   own site asks;
// - no dialog holds the window: print shows nothing, alert/confirm/prompt are answered at once
//   without showing anything, and a beforeunload handler never keeps the page;
// - no file chooser: a click on a file input, the user's included, opens nothing and the input
//   stays empty;
// - every permission request is denied (location, camera, microphone, notifications, pointer
//   lock, ...);
// - no context menu (with `debug`, one that only inspects), and the toolkit's inspector keys do
//   nothing (with `debug` they work as usual);
// - a script that moves the top document to another allowed address without a user's gesture
//   is refused unless it comes from the top document's own site.
void attach(webview_t w, const Hooks& hooks, bool debug);

// Runs `js` in the top document, as webview_eval does, and calls hooks.scriptDone once it has
// finished (learnt in batches: soon after, never before), also when the script throws, when a navigation or the end of the page's process cuts
// it short, or when it is dropped because nothing has started loading yet. A script counts as in
// flight inside the engine until then.
void evaluate(webview_t w, std::string_view js);

// Brings the window to the front, restores it if minimised, and gives it the input focus, as far
// as the desktop lets a program do that. On Wayland that takes an activation token: the first
// call spends the host's start-up token (XDG_ACTIVATION_TOKEN); see the README's platform notes.
void raiseWindow(webview_t w);

// Loads the current page again, in a new page process when the old one has ended.
void reloadPage(webview_t w);

// Loads `url` at the host's request (the first page, a navigate command), as webview_navigate
// does. Only such loads, the page's own and a user's gesture may give the top document another
// allowed address (see attach).
void navigate(webview_t w, const char* url);

// The environment variables of the engine below that --diag reports, as the host set them.
// Any thread; needs no window.
std::span<const char* const> diagnosticVariables();

}  // namespace hxv::platform
