// GTK 4 + WebKitGTK 6.0 backend of platform.hpp. GTK and WebKit are declared by hand (a few
// functions, all stable API) so that building needs no -dev package of either: GLib's headers
// come with libglib2.0-dev, which the location library needs anyway.

#include "platform.hpp"

#include <glib-object.h>
#include <glib.h>

extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
void gtk_window_present(GtkWindow* window);
void webkit_web_view_reload(WebKitWebView* web_view);
}

namespace hxv::platform {

namespace {

// WebKitWebProcessTerminationReason (WebKitGTK 2.20 and later).
enum : int { kCrashed = 0, kExceededMemoryLimit = 1, kTerminatedByApi = 2 };

struct EndedHandler {
    void (*fn)(void*) noexcept;
    void* ctx;
};

// WebKitWebView::web-process-terminated, on the main thread.
void onTerminated(WebKitWebView*, int reason, gpointer data) noexcept {
    // Ended through the API is the program's own doing, not a failure to recover from.
    if (reason == kTerminatedByApi) return;
    auto* h = static_cast<EndedHandler*>(data);
    h->fn(h->ctx);
}

void freeHandler(gpointer data, GClosure*) { delete static_cast<EndedHandler*>(data); }

WebKitWebView* webView(webview_t w) {
    return static_cast<WebKitWebView*>(webview_get_native_handle(w, WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER));
}

}  // namespace

void setProgramName(const char* name) {
    // GDK takes WM_CLASS (X11) and the xdg-shell app id (Wayland) from the program name when it
    // opens the display; unset, WM_CLASS is empty and the app id "GTK Application" (GTK 4.8).
    g_set_prgname(name);
}

void raiseWindow(webview_t w) {
    // On X11 this raises, de-iconifies and activates (_NET_ACTIVE_WINDOW with a window manager,
    // the input focus without one). On Wayland GTK activates through xdg-activation: with the
    // start-up token from XDG_ACTIVATION_TOKEN while it is unspent, else with a token of its own,
    // which compositors honour only after recent input in the program.
    if (auto* window = static_cast<GtkWindow*>(webview_get_window(w))) gtk_window_present(window);
}

void onPageProcessEnded(webview_t w, void (*fn)(void* ctx) noexcept, void* ctx) {
    WebKitWebView* view = webView(w);
    if (!view) return;
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(onTerminated), new EndedHandler{fn, ctx},
                          freeHandler, GConnectFlags(0));
}

void reloadPage(webview_t w) {
    if (WebKitWebView* view = webView(w)) webkit_web_view_reload(view);
}

}  // namespace hxv::platform
