// The platform seam on Linux: WebKitGTK 6.0 behind the webview library (GTK 4). The only file of
// halvix-video that calls GLib or WebKit. WebKit ships no header we could build against without
// its -dev package, so the few WebKit functions used are declared here, as exported by
// libwebkitgtk-6.0.so.4 (2.50 on Debian 12), and the one GTK function likewise (libgtk-4.so.1,
// 4.8); GLib, GObject and GIO come with their headers.
//
// Top-level loads. WebKit's decide-policy signal says neither for which frame a navigation is
// nor whether it is the top one (WebKitNavigationAction has no such field: a top-level
// `location.href = ...` and a frame's first load arrive alike), so the gate cannot be kept there
// without also holding every frame to it. A content rule list can: a rule with load-context
// "top-frame" applies to the top document only, is checked in the web process before the request
// is made, and again for every server redirect. Refused loads then fail; handling load-failed
// for them keeps the current page instead of WebKit's error page. The rules are compiled once at
// start (2-15 ms here), before the window exists (waiting for them with a window already shown
// made its first page line come about 70 ms later with GTK's GL renderer), in a private
// temporary folder that is removed at once.
//
// When the rules cannot be compiled (no writable temporary folder), decide-policy refuses every
// navigation outside the gate instead, frames included: stricter than needed, never looser.

#include "platform.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gate.hpp"

extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkDisplay GdkDisplay;
void gtk_window_present(GtkWindow* window);
GdkDisplay* gdk_display_get_default(void);
GType gdk_wayland_display_get_type(void);
void gdk_wayland_display_set_startup_notification_id(GdkDisplay* display, const char* startup_id);

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _JSCValue JSCValue;

// WebKitPolicyDecisionType
enum { kNavigationAction = 0, kNewWindowAction = 1 };

// WebKitWebProcessTerminationReason (WebKitGTK 2.20 and later)
enum { kProcessCrashed = 0, kProcessExceededMemoryLimit = 1, kProcessTerminatedByApi = 2 };

const char* webkit_web_view_get_uri(WebKitWebView* view);
void webkit_web_view_reload(WebKitWebView* view);
WebKitUserContentManager* webkit_web_view_get_user_content_manager(WebKitWebView* view);
void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                         const char* world_name, const char* source_uri,
                                         GCancellable* cancellable, GAsyncReadyCallback callback,
                                         gpointer user_data);
JSCValue* webkit_web_view_evaluate_javascript_finish(WebKitWebView* view, GAsyncResult* result,
                                                     GError** error);

WebKitNavigationAction* webkit_navigation_policy_decision_get_navigation_action(
    WebKitPolicyDecision* decision);
WebKitURIRequest* webkit_navigation_action_get_request(WebKitNavigationAction* action);
const char* webkit_uri_request_get_uri(WebKitURIRequest* request);
void webkit_policy_decision_ignore(WebKitPolicyDecision* decision);

WebKitUserContentFilterStore* webkit_user_content_filter_store_new(const char* storage_path);
void webkit_user_content_filter_store_save(WebKitUserContentFilterStore* store,
                                           const char* identifier, GBytes* source,
                                           GCancellable* cancellable, GAsyncReadyCallback callback,
                                           gpointer user_data);
WebKitUserContentFilter* webkit_user_content_filter_store_save_finish(
    WebKitUserContentFilterStore* store, GAsyncResult* result, GError** error);
void webkit_user_content_filter_unref(WebKitUserContentFilter* filter);
void webkit_user_content_manager_add_filter(WebKitUserContentManager* manager,
                                            WebKitUserContentFilter* filter);
}

namespace hxv::platform {

namespace {

platform::Hooks g_hooks;                    // main thread only
std::string g_startupToken;  // the host's xdg-activation token, until attach() hands it to GDK
WebKitUserContentFilter* g_rules = nullptr;  // compiled by prepareProcess, main thread only

WebKitWebView* webView(webview_t w) {
    return static_cast<WebKitWebView*>(
        webview_get_native_handle(w, WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER));
}

// The content rules: block every top-frame document, then lift the block for addresses that
// start with the allowed prefix, byte for byte (WebKit matches against the canonical address,
// the same string decide-policy and load-failed report).
std::string gateRules() {
    std::string prefix;
    for (char c : kAllowedPrefix) {
        if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos)
            prefix += "\\\\";  // a regex escape, written as JSON
        prefix += c;
    }
    return R"([{"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},)"
           R"("action":{"type":"block"}},)"
           R"({"trigger":{"url-filter":"^)" + prefix + R"(","url-filter-is-case-sensitive":true,)"
           R"("resource-type":["document"],"load-context":["top-frame"]},)"
           R"("action":{"type":"ignore-previous-rules"}}])";
}

struct Compiling {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
    GError* error = nullptr;
};

void onRulesCompiled(GObject* store, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Compiling*>(data);
    c->filter = webkit_user_content_filter_store_save_finish(
        reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &c->error);
    c->done = true;
}

void removeFolder(const char* path) {
    if (GDir* dir = g_dir_open(path, 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
            gchar* file = g_build_filename(path, name, nullptr);
            g_remove(file);
            g_free(file);
        }
        g_dir_close(dir);
    }
    g_rmdir(path);
}

// Compiles the rules; nullptr (with a message on stderr) when that fails.
WebKitUserContentFilter* compileTopFrameRules() {
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("halvix-video-XXXXXX", &error);
    if (!folder) {
        std::fprintf(stderr, "halvix-video: no folder for the address rules: %s\n", error->message);
        g_error_free(error);
        return nullptr;
    }
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
    const std::string rules = gateRules();
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    Compiling c;
    webkit_user_content_filter_store_save(store, "gate", source, nullptr, onRulesCompiled, &c);
    // The rules must be in place before the first page can navigate: wait here, on the main
    // context the store answers on.
    while (!c.done) g_main_context_iteration(nullptr, TRUE);
    g_bytes_unref(source);
    g_object_unref(store);
    // The compiled rules are held in memory from here on; the file is not read again.
    removeFolder(folder);
    g_free(folder);
    if (!c.filter) {
        std::fprintf(stderr, "halvix-video: the address rules did not compile: %s\n",
                     c.error ? c.error->message : "no reason given");
        if (c.error) g_error_free(c.error);
    }
    return c.filter;
}

// Used only when the rules could not be installed: every frame is held to the gate.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer) {
    if (type != kNavigationAction && type != kNewWindowAction) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && allowed(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A refused top-level load fails; handled here, WebKit shows no error page and the current page
// stays. Failures of allowed addresses get WebKit's error page as before.
gboolean onLoadFailed(WebKitWebView*, int, const char* uri, GError*, gpointer) {
    return uri && !allowed(uri) ? TRUE : FALSE;
}

void onEvaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The script's value or error is not wanted; only that it has finished.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
            reinterpret_cast<WebKitWebView*>(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    if (g_hooks.scriptDone) g_hooks.scriptDone();
}

// WebKitWebView::web-process-terminated. Ended through the API is the program's own doing (it
// never asks for that today), not a failure to recover from.
void onWebProcessTerminated(WebKitWebView*, int reason, gpointer) {
    if (reason != kProcessTerminatedByApi && g_hooks.pageProcessEnded) g_hooks.pageProcessEnded();
}

}  // namespace

void prepareProcess() {
    // WebKitGTK plays HLS (`video.src = '....m3u8'`, TS or fMP4 segments) only when this variable
    // is in the environment its web process starts with (WebKitGTK 6.0, GStreamer 1.22: without
    // it such a source fails with MEDIA_ERR_SRC_NOT_SUPPORTED; with it and
    // gstreamer1.0-plugins-bad it plays). The video page relies on native HLS, as the other
    // platforms' web views offer it. A value the host set, 0 included, is kept. Runs before any
    // other thread exists (setenv is not thread-safe), and after --diag has printed the
    // environment as the host gave it.
    setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", /*overwrite=*/0);
    // Taken before any thread exists, and removed, so that the engine's processes do not
    // inherit a token meant for this window; handed to GDK in attach().
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN")) {
        g_startupToken = token;
        g_unsetenv("XDG_ACTIVATION_TOKEN");
    }
    // GDK takes WM_CLASS (X11: "halvix-video", "halvix-video") and the xdg-shell app id (Wayland)
    // from the program name when it opens the display. Unset, WM_CLASS is empty and the app id
    // is "GTK Application" (GTK 4.8): desktops could not group, pin or give an icon to the window.
    g_set_prgname("halvix-video");
    g_rules = compileTopFrameRules();
}

void attach(webview_t w, const Hooks& hooks) {
    g_hooks = hooks;
    WebKitWebView* view = webView(w);
    if (g_rules) {
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), g_rules);
    } else {
        std::fprintf(stderr, "halvix-video: frames inside the page are held to the page's address too\n");
        g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    }
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);

    // The host's activation token (XDG_ACTIVATION_TOKEN) lets the window take the focus on
    // Wayland. GTK 4.8 does not use it from the environment (WAYLAND_DEBUG=client: the first
    // focus activates with a token GTK asked for itself, which sway 1.7 refuses); it uses
    // DESKTOP_STARTUP_ID, read in a library constructor before main. Given to the display here,
    // GDK keeps it past the window's first showing and spends it on the first raiseWindow().
    GdkDisplay* display = gdk_display_get_default();
    if (!g_startupToken.empty() && display &&
        G_TYPE_CHECK_INSTANCE_TYPE(display, gdk_wayland_display_get_type()))
        gdk_wayland_display_set_startup_notification_id(display, g_startupToken.c_str());
    g_startupToken.clear();
}

void evaluate(webview_t w, std::string_view js) {
    WebKitWebView* view = webView(w);
    // As webview_eval: nothing is run before the view has started loading a page.
    if (!webkit_web_view_get_uri(view)) {
        if (g_hooks.scriptDone) g_hooks.scriptDone();
        return;
    }
    webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, onEvaluated, nullptr);
}

void raiseWindow(webview_t w) {
    // X11: raises, de-iconifies and activates the window (_NET_ACTIVE_WINDOW under a window
    // manager, the input focus without one). Wayland: GTK activates through xdg-activation, the
    // first time with the host's start-up token (prepareProcess), later with a token it asks for
    // itself, which compositors honour only after recent input in this program.
    if (auto* window = static_cast<GtkWindow*>(webview_get_window(w))) gtk_window_present(window);
}

void reloadPage(webview_t w) { webkit_web_view_reload(webView(w)); }

std::span<const char* const> diagnosticVariables() {
    // WebKitGTK's DMA-BUF renderer switch and GStreamer's plugin ranks, in the README's order.
    static constexpr const char* kNames[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "GST_PLUGIN_FEATURE_RANK"};
    return kNames;
}

}  // namespace hxv::platform
