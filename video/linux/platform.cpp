// The platform seam on Linux: WebKitGTK 6.0 behind the webview library (GTK 4). The only file of
// halvix-video that calls GLib or WebKit. WebKit ships no header we could build against without
// its -dev package, so the few WebKit functions used are declared here, as exported by
// libwebkitgtk-6.0.so.4 (2.50 on Debian 12), and the few GTK functions likewise (libgtk-4.so.1,
// 4.8); GLib, GObject and GIO come with their headers.
//
// Top-level loads. WebKit's decide-policy signal says neither for which frame a navigation is
// nor whether it is the top one (WebKitNavigationAction has no such field: a top-level
// `location.href = ...` and a frame's first load arrive alike), so the gate cannot be kept there
// without also holding every frame to it. A content rule list can: a rule with load-context
// "top-frame" applies to the top document only, is checked in the web process before the request
// is made, and again for every server redirect. Refused loads then fail; handling load-failed
// for them keeps the current page instead of WebKit's error page.
//
// Compiling the rules took 2-15 ms here and delayed hello by about as much (they must be in place
// before the first page loads). WebKit keeps compiled lists on disk, so they are compiled once per
// user and program version: prepareProcess starts loading them from the user's cache folder (a
// missing or outdated list, one whose identifier, a hash of its source, is not there, is compiled
// and stored instead), and attach waits for the answer, which has arrived by then while the
// toolkit started (loading is ~1 ms, on WebKit's own thread). Only a folder of this user's that
// nobody else can write is used; otherwise the list is compiled in a private temporary folder
// that is removed at once, as every run did before.
//
// When the rules cannot be compiled (no writable temporary folder), decide-policy refuses every
// navigation outside the gate instead, frames included: stricter than needed, never looser.

#include "platform.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <malloc.h>
#include <spawn.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "gate.hpp"

extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkDisplay GdkDisplay;
void gtk_window_present(GtkWindow* window);
GdkDisplay* gdk_display_get_default(void);
GType gdk_wayland_display_get_type(void);
void gdk_wayland_display_set_startup_notification_id(GdkDisplay* display, const char* startup_id);

typedef struct _GtkEventController GtkEventController;
typedef struct _GtkNative GtkNative;
typedef struct _GskRenderer GskRenderer;
typedef struct _GdkGLContext GdkGLContext;
GskRenderer* gtk_native_get_renderer(GtkNative* self);
gboolean gdk_display_prepare_gl(GdkDisplay* self, GError** error);           // GTK 4.4
GdkGLContext* gdk_display_create_gl_context(GdkDisplay* self, GError** error);  // GTK 4.6
gboolean gdk_gl_context_realize(GdkGLContext* context, GError** error);
void gdk_gl_context_make_current(GdkGLContext* context);
void gdk_gl_context_clear_current(void);
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;
GdkFrameClock* gtk_widget_get_frame_clock(GtkWidget* widget);
gint64 gdk_frame_clock_get_frame_time(GdkFrameClock* frame_clock);

typedef struct _SoupMessageHeaders SoupMessageHeaders;
const char* soup_message_headers_get_one(SoupMessageHeaders* hdrs, const char* name);

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitFeature WebKitFeature;
typedef struct _WebKitFeatureList WebKitFeatureList;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitURIResponse WebKitURIResponse;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;
typedef struct _WebKitSecurityOrigin WebKitSecurityOrigin;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitContextMenuItem WebKitContextMenuItem;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _JSCValue JSCValue;

// WebKitPolicyDecisionType
enum { kNavigationAction = 0, kNewWindowAction = 1, kResponse = 2 };

// WebKitNavigationType
enum { kNavBackForward = 2, kNavReload = 3 };

// WebKitScriptDialogType
enum { kDialogAlert = 0, kDialogConfirm = 1, kDialogPrompt = 2, kDialogBeforeUnload = 3 };

// WebKitUserContentInjectedFrames, WebKitUserScriptInjectionTime
enum { kAllFrames = 0, kDocumentStart = 0 };

// WebKitContextMenuAction
enum { kMenuInspectElement = 31 };

// WebKitWebProcessTerminationReason (WebKitGTK 2.20 and later)
enum { kProcessCrashed = 0, kProcessExceededMemoryLimit = 1, kProcessTerminatedByApi = 2 };

const char* webkit_web_view_get_uri(WebKitWebView* view);
WebKitSettings* webkit_web_view_get_settings(WebKitWebView* view);
WebKitNetworkSession* webkit_web_view_get_network_session(WebKitWebView* view);
void webkit_settings_set_javascript_can_access_clipboard(WebKitSettings* settings, gboolean enabled);
void webkit_settings_set_feature_enabled(WebKitSettings* settings, WebKitFeature* feature,
                                         gboolean enabled);
WebKitFeatureList* webkit_settings_get_all_features(void);
gsize webkit_feature_list_get_length(WebKitFeatureList* list);
WebKitFeature* webkit_feature_list_get(WebKitFeatureList* list, gsize index);
void webkit_feature_list_unref(WebKitFeatureList* list);
const char* webkit_feature_get_identifier(WebKitFeature* feature);

void webkit_download_cancel(WebKitDownload* download);

typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;
WebKitURIResponse* webkit_response_policy_decision_get_response(WebKitResponsePolicyDecision* d);
gboolean webkit_response_policy_decision_is_mime_type_supported(WebKitResponsePolicyDecision* d);
SoupMessageHeaders* webkit_uri_response_get_http_headers(WebKitURIResponse* response);
SoupMessageHeaders* webkit_uri_request_get_http_headers(WebKitURIRequest* request);
gboolean webkit_navigation_action_is_user_gesture(WebKitNavigationAction* action);
gboolean webkit_navigation_action_is_redirect(WebKitNavigationAction* action);
int webkit_navigation_action_get_navigation_type(WebKitNavigationAction* action);

void webkit_authentication_request_cancel(WebKitAuthenticationRequest* request);
WebKitSecurityOrigin* webkit_authentication_request_get_security_origin(
    WebKitAuthenticationRequest* request);
gchar* webkit_security_origin_to_string(WebKitSecurityOrigin* origin);
void webkit_security_origin_unref(WebKitSecurityOrigin* origin);

int webkit_script_dialog_get_dialog_type(WebKitScriptDialog* dialog);
void webkit_script_dialog_confirm_set_confirmed(WebKitScriptDialog* dialog, gboolean confirmed);

void webkit_permission_request_deny(WebKitPermissionRequest* request);
void webkit_file_chooser_request_cancel(WebKitFileChooserRequest* request);

GList* webkit_context_menu_get_items(WebKitContextMenu* menu);
void webkit_context_menu_remove(WebKitContextMenu* menu, WebKitContextMenuItem* item);
int webkit_context_menu_item_get_stock_action(WebKitContextMenuItem* item);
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
void webkit_user_content_filter_store_load(WebKitUserContentFilterStore* store,
                                           const char* identifier, GCancellable* cancellable,
                                           GAsyncReadyCallback callback, gpointer user_data);
WebKitUserContentFilter* webkit_user_content_filter_store_load_finish(
    WebKitUserContentFilterStore* store, GAsyncResult* result, GError** error);
void webkit_user_content_filter_unref(WebKitUserContentFilter* filter);
WebKitUserScript* webkit_user_script_new(const char* source, int injected_frames, int injection_time,
                                         const char* const* allow_list, const char* const* block_list);
void webkit_user_script_unref(WebKitUserScript* script);
void webkit_user_content_manager_add_script(WebKitUserContentManager* manager,
                                            WebKitUserScript* script);
void webkit_user_content_manager_add_filter(WebKitUserContentManager* manager,
                                            WebKitUserContentFilter* filter);
}

namespace hxv::platform {

namespace {

platform::Hooks g_hooks;                    // main thread only
// The host's xdg-activation token, from before main until the first raiseWindow() spends it. It
// points into the process's initial environment strings, which live as long as the process.
const char* g_startupToken = nullptr;

// GTK 4.16 and later take XDG_ACTIVATION_TOKEN out of the environment in a library constructor,
// before main (GTK 4.18: getenv in main reads it unset), and spend it when the window first maps,
// so the host's first focus, often much later, had none left (sway 1.10 left the focus where it
// was). An executable's preinit functions run before any shared library's constructors: the
// token is taken here first and its entry removed from the environment block, so that neither
// GTK nor the engine's processes see it. This early libc has not yet set `environ` (getenv reads
// nothing), so the block is the one the loader passes, edited in place as unsetenv would.
void takeActivationToken(int, char**, char** envp) {
    constexpr std::string_view kName = "XDG_ACTIVATION_TOKEN=";
    char** kept = envp;
    for (char** e = envp; *e; ++e) {
        if (std::string_view(*e).substr(0, kName.size()) == kName) {
            if (!g_startupToken) g_startupToken = *e + kName.size();
            continue;
        }
        *kept++ = *e;
    }
    *kept = nullptr;
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const kTakeActivationToken)(int, char**, char**) =
    takeActivationToken;
WebKitUserContentFilter* g_rules = nullptr;  // the gate's rules from attach on, main thread only
bool g_debug = false;                        // --debug, main thread only
// The addresses of the program's own loads (the host's navigate, a reload after the page's
// process ended) not yet seen in decide-policy, oldest first, in WebKit's canonical form. Main
// thread only.
std::deque<std::string> g_ownLoads;
constexpr std::size_t kMaxOwnLoads = 64;  // far more than can wait: the oldest are dropped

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

// The rules' journey from disk or source to a filter, driven by WebKit's answers on the main
// context: load the stored list; when that fails, compile and store it; when that fails in the
// cache folder, compile once more in a private temporary folder. main thread only.
struct Rules {
    std::string source;
    std::string id;                            // "gate-" and a hash of the source
    std::string folder;                        // where the store lives
    bool temporary = false;                    // folder is ours alone and removed after use
    WebKitUserContentFilterStore* store = nullptr;
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;  // the result, nullptr when every way failed
};
Rules g_rulesWork;

void compileRules();
void finishRules(WebKitUserContentFilter* filter, GError* error);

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

// A folder that only this user can change: a real folder (no symbolic link) of this user's that
// nobody else may write. Every folder above it is owned by this user or root and writable by
// nobody else either, or sticky (as /tmp is), so no other user can swap a part of the path.
bool privateFolder(const std::string& path) {
    if (!g_path_is_absolute(path.c_str())) return false;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string part = last ? path : path.substr(0, end);
        if (part.empty() || part.back() == '/') continue;
        struct stat st {};
        if (lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (last) return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
        if (st.st_uid != geteuid() && st.st_uid != 0) return false;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return false;
    }
}

// $XDG_CACHE_HOME/halvix-video/rules (GLib falls back to ~/.cache), made if missing; empty when
// the user's cache folder is not private (a shared place such as /tmp itself) or the folder
// cannot be made.
std::string cacheFolder() {
    const char* base = g_get_user_cache_dir();
    if (!base || !privateFolder(base)) return {};
    gchar* path = g_build_filename(base, "halvix-video", "rules", nullptr);
    std::string folder(path);
    g_free(path);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || !privateFolder(folder)) return {};
    return folder;
}

void onRulesStored(GObject* store, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &error);
    finishRules(filter, error);
}

void onRulesLoaded(GObject* store, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
        reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &error);
    if (error) g_error_free(error);  // missing, or stored by another engine version: compile
    if (filter) {
        finishRules(filter, nullptr);
    } else {
        compileRules();
    }
}

void compileRules() {
    Rules& r = g_rulesWork;
    GBytes* source = g_bytes_new(r.source.data(), r.source.size());
    webkit_user_content_filter_store_save(r.store, r.id.c_str(), source, nullptr, onRulesStored, nullptr);
    g_bytes_unref(source);
}

// Opens the store in `folder` and asks it for the rules: loaded first when `load`, else compiled.
void askStore(std::string folder, bool temporary, bool load) {
    Rules& r = g_rulesWork;
    r.folder = std::move(folder);
    r.temporary = temporary;
    r.store = webkit_user_content_filter_store_new(r.folder.c_str());
    if (load) {
        webkit_user_content_filter_store_load(r.store, r.id.c_str(), nullptr, onRulesLoaded, nullptr);
    } else {
        compileRules();
    }
}

// Compiles in a new private temporary folder; false (with a message) when none can be made.
bool askTemporaryStore() {
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("halvix-video-XXXXXX", &error);
    if (!folder) {
        std::fprintf(stderr, "halvix-video: no folder for the address rules: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    askStore(folder, true, false);
    g_free(folder);
    return true;
}

void finishRules(WebKitUserContentFilter* filter, GError* error) {
    Rules& r = g_rulesWork;
    g_object_unref(r.store);
    r.store = nullptr;
    // The compiled rules are held in memory from here on; the file is not read again.
    if (r.temporary) removeFolder(r.folder.c_str());
    if (!filter && !r.temporary) {
        // The cache folder would not take them (full, read-only): once more where it was done
        // before there was a cache.
        if (error) g_error_free(error);
        if (askTemporaryStore()) return;
        error = nullptr;
    }
    if (!filter) {
        std::fprintf(stderr, "halvix-video: the address rules did not compile: %s\n",
                     error ? error->message : "no reason given");
    }
    if (error) g_error_free(error);
    r.filter = filter;
    r.done = true;
}

// Starts getting the compiled rules; their answer comes on the main context (waitForRules).
void startTopFrameRules() {
    Rules& r = g_rulesWork;
    r.source = gateRules();
    gchar* hash = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                              reinterpret_cast<const guchar*>(r.source.data()),
                                              r.source.size());
    r.id = std::string("gate-") + std::string(hash, 16);
    g_free(hash);
    std::string folder = cacheFolder();
    if (!folder.empty()) {
        // WebKit names the file after the identifier (2.50, 2.54). When it is not there, the
        // compiling starts now rather than after a failed load's answer, which comes only once
        // the main loop runs (in attach). Were the name ever different, every run would compile,
        // as before there was a cache.
        gchar* file = g_build_filename(folder.c_str(), ("ContentRuleList-" + r.id).c_str(), nullptr);
        const bool stored = g_file_test(file, G_FILE_TEST_IS_REGULAR);
        g_free(file);
        askStore(std::move(folder), false, stored);
    } else if (!askTemporaryStore()) {
        r.done = true;
    }
}

// The rules, once WebKit has answered (nullptr when they could not be had). The rules must be
// in place before the first page can navigate: waits here, on the main context the store answers
// on.
WebKitUserContentFilter* waitForRules() {
    while (!g_rulesWork.done) g_main_context_iteration(nullptr, TRUE);
    return g_rulesWork.filter;
}

// ---- Top-level loads, downloads and what a response may do ----

// The allowed page's own site, "https://halvix.com": the prefix up to its path.
std::string pageOrigin() {
    std::string_view p(kAllowedPrefix);
    const size_t path = p.find('/', p.find("://") + 3);
    return std::string(p.substr(0, path));
}


// Whether a Content-Disposition header value makes the response an attachment: its type, the
// token before any parameter, is "attachment" in any case (as WebKit reads it, which downloads
// such a response instead of showing it).
bool isAttachment(const char* disposition) {
    if (!disposition) return false;
    std::string_view v(disposition);
    v = v.substr(0, v.find(';'));
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
    while (!v.empty() && space(v.front())) v.remove_prefix(1);
    while (!v.empty() && space(v.back())) v.remove_suffix(1);
    return v.size() == 10 && g_ascii_strncasecmp(v.data(), "attachment", 10) == 0;
}

// A response the view cannot show, or one its server marks as an attachment, is dropped instead
// of being downloaded (WebKit's own answer to both is a download). Every frame, the host's own
// navigate included.
gboolean decideResponse(WebKitPolicyDecision* decision) {
    auto* d = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
    SoupMessageHeaders* headers =
        webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(d));
    const bool attachment =
        headers && isAttachment(soup_message_headers_get_one(headers, "Content-Disposition"));
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(d)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Whether a load of an allowed address may go ahead when it may be the top document's.
//
// A frame of another site may set top.location, and browsers follow that only after the user has
// activated the frame; WebKit itself blocks it only when the target is of another site than the
// top page, and every address the gate allows is of the page's own site. WebKit's decide-policy
// does not say which frame started a navigation, nor which frame it loads (WebKitNavigationAction
// 2.50: request, type, gesture, redirect, button, modifiers), so this is told apart by what it
// does carry (seen in decide-policy, WebKitGTK 2.50):
// - a user's gesture: allowed, from any frame;
// - going back, forward or reloading: another site's frame cannot start these on the top;
// - the Referer is the starting document's: "https://evil.example/" for a foreign frame's
//   top.location, the page's own address for its own script. Allowed when it is of the page's own
//   site, refused when of another;
// - no Referer: the host's own loads (navigate()), a server redirect, or a document whose referrer
//   policy withholds it. Only the first two are allowed: a foreign frame can withhold its Referer
//   at will, and so can the page, which then needs a gesture to change its own address by script.
// A load of an allowed address into a frame is held to the same rules (WebKit cannot tell it from
// the top's): a foreign frame cannot load the video page into itself without a gesture.
bool mayMoveTop(WebKitNavigationAction* action, WebKitURIRequest* request) {
    if (webkit_navigation_action_is_user_gesture(action)) return true;
    const int type = webkit_navigation_action_get_navigation_type(action);
    if (type == kNavBackForward || type == kNavReload) return true;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr) {
        const std::string origin = pageOrigin();
        const std::string_view r(referer);
        return r == origin || r.rfind(origin + "/", 0) == 0;
    }
    if (webkit_navigation_action_is_redirect(action)) return true;
    // One of the program's own loads: matched by address, so that a stranger's load can take the
    // place of none (it could only load an address the host asked for). Loads asked for before it
    // were superseded and go too. Not by count and time: twenty queued navigate commands behind a
    // busy page were decided more than 10 s after they were asked for (test_scripts).
    const char* uri = webkit_uri_request_get_uri(request);
    for (auto it = g_ownLoads.begin(); uri && it != g_ownLoads.end(); ++it) {
        if (*it == uri) {
            g_ownLoads.erase(g_ownLoads.begin(), it + 1);
            return true;
        }
    }
    return false;
}

// Notes a load the program itself starts, by the address WebKit reports for it at once (its
// canonical form, as decide-policy will report it).
void expectOwnLoad(WebKitWebView* view) {
    if (const char* uri = webkit_web_view_get_uri(view)) {
        if (g_ownLoads.size() == kMaxOwnLoads) g_ownLoads.pop_front();
        g_ownLoads.emplace_back(uri);
    }
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer) {
    if (type == kResponse) return decideResponse(decision);
    if (type != kNavigationAction && type != kNewWindowAction) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Used only when the rules could not be installed: every frame is held to the gate.
    if (!g_rules && !(uri && allowed(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (uri && allowed(uri) && !mayMoveTop(action, request)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Every download is cancelled, whatever started it (a frame's link, a blob, the context menu),
// when it asks where to write: before any file is made, and none is removed (WebKit deletes the
// destination path of a download that fails, and a name that already existed was removed that
// way: ~/Downloads/x.txt, an empty ~/Templates folder). Not as soon as it starts: a download
// cancelled that early corrupts WebKitGTK 2.54's network process now and then (a reference
// dropped twice, then a heap abort), and the frame's next loads never go out or the UI process
// crashes: a frame's few download links did so in about one run in twenty, none in 124 since.
gboolean onDecideDestination(WebKitDownload* download, const char*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
}

// A refused top-level load fails; handled here, WebKit shows no error page and the current page
// stays. Failures of allowed addresses get WebKit's error page as before.
gboolean onLoadFailed(WebKitWebView*, int, const char* uri, GError*, gpointer) {
    return uri && !allowed(uri) ? TRUE : FALSE;
}

// ---- Scripts in flight ----
//
// A completion callback per page script makes WebKit send each script's value back and wrap it
// in a JSCValue, in this process. Scripts go without one, as webview_eval sends them, and a
// fence tells when they have run: a script of its own, "0", with a completion callback. The page's
// process runs the scripts of one view in order, each to its end, so when the fence has finished,
// every script sent before it has finished too (or was cut short with its page or its process).
// A fence goes every kFenceEvery scripts, so a flood is counted off as it runs, and a second
// after the first unfenced script, for the few that came since. The flow needs the count only as
// it nears its bound, so a lag of a second costs nothing; a fence after every run of scripts cost
// each isolated command a second message in both directions, which showed as round trips slower
// than the floor's at the 99th percentile. (A fence that asked the page's
// process a question with no JavaScript value in the answer, whether SelectAll may run, was not
// answered around navigations: the command stream stopped after a few of them in test_scripts.)
constexpr int kFenceEvery = 256;
constexpr guint kFenceLagMs = 1000;
int g_unfenced = 0;      // scripts sent since the last fence, main thread only
guint g_fenceTimer = 0;  // the timer that sends the next fence, 0 if none

void onFenced(GObject* view, GAsyncResult* result, gpointer count) {
    GError* error = nullptr;
    // The value or error is not wanted; only that the fence has finished.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
            reinterpret_cast<WebKitWebView*>(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    if (g_hooks.scriptDone)
        for (int n = GPOINTER_TO_INT(count); n > 0; --n) g_hooks.scriptDone();
}

void sendFence(WebKitWebView* view) {
    if (g_fenceTimer) g_source_remove(g_fenceTimer);
    g_fenceTimer = 0;
    const int count = g_unfenced;
    g_unfenced = 0;
    if (count > 0)
        webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr, onFenced,
                                            GINT_TO_POINTER(count));
}

gboolean fenceLater(gpointer view) {
    g_fenceTimer = 0;
    sendFence(static_cast<WebKitWebView*>(view));
    return G_SOURCE_REMOVE;
}

// WebKitWebView::web-process-terminated. Ended through the API is the program's own doing (it
// never asks for that today), not a failure to recover from.
void onWebProcessTerminated(WebKitWebView*, int reason, gpointer) {
    if (reason != kProcessTerminatedByApi && g_hooks.pageProcessEnded) g_hooks.pageProcessEnded();
}

// ---- What a page may ask of the user ----

// HTTP authentication is refused for every frame: WebKit's own credential dialog would show over
// the window for any frame's resource (a foreign frame's 401 was answered with what the user
// typed). The video page does not use it, so when its own site asks, the host hears of it.
gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
        gchar* text = webkit_security_origin_to_string(origin);
        if (text && pageOrigin() == text)
            std::fprintf(stderr, "halvix-video: %s asked for HTTP authentication; refused (no dialog is shown)\n", text);
        g_free(text);
        webkit_security_origin_unref(origin);
    }
    webkit_authentication_request_cancel(request);
    return TRUE;
}

// alert, confirm, prompt and beforeunload show nothing and are answered at once. WebKit does not
// say which frame raised a dialog, and titles every one with the top page's address, so a frame
// could speak in the page's name; a dialog would also stop the page's scripts, and with them the
// host's commands, until the user answers. So none is shown, for any frame: alert returns,
// confirm is false, prompt is null, and beforeunload always lets the page go (the host's
// navigate and the user's close are never held).
gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const int type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == kDialogConfirm) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    if (type == kDialogBeforeUnload) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

// print() from any frame would open the toolkit's print window over the page, holding it.
gboolean onPrint(WebKitWebView*, GObject*, gpointer) { return TRUE; }

// A click on a file input, in any frame, would open the toolkit's file chooser over the window: a
// dialog a stranger raises, and a way to the user's files. A video window uploads nothing, so
// every request is cancelled (WebKit keeps one left unanswered pending) and none is shown.
gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

// Nothing is granted: the program decides no permission, and WebKit grants some when nobody
// answers (pointer lock after one click, top page and foreign frame alike).
gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The engine's menu is a browser's: download the link or image, open it in a new window, go
// back, reload. A video window needs none of it (the page draws its own controls), so no menu
// is shown; with --debug the menu holds only the web inspector.
// Reads no argument past the menu: WebKitGTK 6.0 dropped the GdkEvent that 4.x passes before the
// hit-test result.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu) {
    if (!g_debug) return TRUE;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool any = false;
    for (GList* i = items; i; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        if (webkit_context_menu_item_get_stock_action(item) == kMenuInspectElement) {
            any = true;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return any ? FALSE : TRUE;
}

// GtkWindow::enable-debugging is what Ctrl+Shift+I and Ctrl+Shift+D emit (GTK 4.8 and 4.18): the
// toolkit's own inspector, which can read and change everything in the window. Stopped here,
// unless --debug, it does nothing (the signal has no accumulator, so returning TRUE alone would
// still run GTK's handler: the inspector opened in the test); GTK_DEBUG=interactive, the host's
// explicit choice, still works.
gboolean onEnableDebugging(GtkWindow* window, gboolean, gpointer) {
    g_signal_stop_emission_by_name(window, "enable-debugging");
    return TRUE;
}

// Script access to the clipboard. webview turns javascript-can-access-clipboard on (read and
// write with document.execCommand, no gesture needed); the async clipboard API
// (navigator.clipboard, any frame) and the engine's paste prompt for DOM paste are off here too,
// by their feature names in WebKitGTK 2.50 and 2.54. A name an engine no longer has is skipped.
// That still leaves execCommand('copy') and ('cut') inside a user's gesture, which WebKit allows
// whatever the settings say (a click in a foreign frame replaced what another application had
// copied): a script in every frame, run before the page's own, makes them do nothing. The user's
// own copy keys and paste do not go through execCommand and keep working.
constexpr const char* kNoScriptClipboard = R"(
(() => {
  const exec = Document.prototype.execCommand;
  Object.defineProperty(Document.prototype, 'execCommand', {
    value: function execCommand(command, ...rest) {
      const c = String(command).toLowerCase();
      if (c === 'copy' || c === 'cut' || c === 'paste') return false;
      return exec.call(this, command, ...rest);
    },
    writable: false, configurable: false, enumerable: true,
  });
})();
)";

void closeClipboard(WebKitWebView* view) {
    WebKitUserScript* script = webkit_user_script_new(kNoScriptClipboard, kAllFrames, kDocumentStart,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(f);
        if (id == "AsyncClipboardAPI" || id == "DOMPasteAccessRequests" || id == "DOMPasteAllowed")
            webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
}

// ---- The sandbox ----

// WebKit starts every page process inside bubblewrap, at the path it was built with (Debian's
// /usr/bin/bwrap), and when that fails it ends the whole program from inside the first load: a
// GLib error and SIGTRAP, with no line for the host (WebKitGTK 2.50: "Unable to spawn a new child
// process" without bwrap; "readPIDFromPeer: Unexpected short read" when bwrap may not create
// namespaces, as in containers or where unprivileged user namespaces are off). So the program
// checks first and ends with a reason instead.
//
// The check must cost next to nothing when all is well (hello is measured against a bare
// program). Running bwrap itself takes 5-25 ms here and delayed hello by about 10 ms (median of
// 40 runs); so a child of this still small, single-threaded process first asks the kernel for the
// namespaces bwrap asks for (pid, mount, uts, and a user namespace when not root), well under a
// millisecond. Only when that is refused is bwrap run, for its own verdict and its message: it may
// still succeed (a setuid bwrap, or a security policy that allows bwrap alone), and then so does
// the program.
constexpr const char* kBwrap = "/usr/bin/bwrap";

// WebKit uses no bubblewrap inside Flatpak or Snap (their own sandbox), or when the host has set
// WebKit's own switch that turns the sandbox off (any variable whose name starts with
// WEBKIT_DISABLE_SANDBOX: the engine decides then, not this program).
bool engineUsesBubblewrap() {
    if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP")) return false;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "WEBKIT_DISABLE_SANDBOX", 22) == 0) return false;
    return true;
}

bool kernelGivesNamespaces() {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int flags = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS;
        if (geteuid() != 0) flags |= CLONE_NEWUSER;
        _exit(unshare(flags) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs bwrap as the engine would, to the end; true when it made its namespaces. Otherwise one
// line on stderr: the cause and what to do.
bool bwrapWorks() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return true;  // cannot tell; the engine will
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const char* argv[] = {kBwrap, "--unshare-pid", "--unshare-uts", "--ro-bind", "/", "/",
                          "--", "/bin/true", nullptr};
    pid_t pid = -1;
    const int spawnError =
        posix_spawn(&pid, kBwrap, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        if (spawnError == ENOENT)
            std::fprintf(stderr, "halvix-video: the web engine's sandbox cannot start: %s is missing; "
                                 "install bubblewrap (Debian package bubblewrap)\n", kBwrap);
        else
            std::fprintf(stderr, "halvix-video: the web engine's sandbox cannot start: %s cannot be run "
                                 "(%s); reinstall bubblewrap\n", kBwrap, std::strerror(spawnError));
        return false;
    }
    std::string message;
    char buf[512];
    for (ssize_t n; message.size() < 4096 && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0) message.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // bubblewrap's own first line, without its name: "Creating new namespace failed: ...".
    message = message.substr(0, message.find('\n'));
    if (message.rfind("bwrap: ", 0) == 0) message.erase(0, 7);
    if (message.empty())
        message = "it ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fprintf(stderr, "halvix-video: the web engine's sandbox cannot start: bubblewrap cannot create "
                         "its namespaces (%s); allow unprivileged user namespaces here (sysctl "
                         "kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0, or the "
                         "container's seccomp or AppArmor policy)\n", message.c_str());
    return false;
}

bool sandboxCanStart() {
    if (!engineUsesBubblewrap()) return true;
    if (access(kBwrap, X_OK) == 0 && kernelGivesNamespaces()) return true;
    return bwrapWorks();
}

// ---- How the window draws ----
//
// Where GL is software (Mesa's llvmpipe, softpipe or swrast: virtual machines, remote desktops,
// machines without GPU drivers, Xvfb), drawing through it costs more than drawing without it:
// measured with a 720p30 clip under Xvfb, WebKit's accelerated compositing doubled the playback
// CPU of the process tree and with GTK's GL renderer added about 150 MiB to it. So where GL is
// software, web content is drawn without GL (WebKit's hardware-acceleration policy NEVER, set
// before the first load). With a GPU nothing changes.
//
// GTK's renderer can be chosen by a program only through GSK_RENDERER, which GTK reads once, when
// it makes the first renderer (gskrenderer.c caches it; GTK 4.8 and 4.18): that is inside
// webview_create, which shows the window. Telling software GL from a GPU before that means
// loading the GL driver ourselves: 110-330 ms here for eglInitialize with llvmpipe, longer than
// the whole start-up with GL off. So the automatic choice is made from GTK's own GL, once it has
// it (a context on the display GTK opened; ~1 ms), and leaves GTK's renderer as GTK picked it;
// HALVIX_VIDEO_GL=software, known before the window exists, also gives GTK its cairo renderer.
constexpr const char* kGlVar = "HALVIX_VIDEO_GL";
enum class GlWanted { Auto, Software, Hardware };
GlWanted g_glWanted = GlWanted::Auto;  // from prepareProcess on
bool g_diag = false;                   // --diag: say what was chosen and why

GlWanted glWanted() {
    const char* v = std::getenv(kGlVar);
    if (v && std::strcmp(v, "software") == 0) return GlWanted::Software;
    if (v && std::strcmp(v, "hardware") == 0) return GlWanted::Hardware;
    return GlWanted::Auto;  // unset, "auto", or anything else
}

// GL_RENDERER of a context on GTK's display, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"; false with
// the reason in `why` when GTK has no GL here (GDK_DEBUG=gl-disable, no driver, ...).
bool glRenderer(std::string& renderer, std::string& why) {
    GdkDisplay* display = gdk_display_get_default();
    GError* error = nullptr;
    if (!display || !gdk_display_prepare_gl(display, &error)) {
        why = std::string("GTK has no GL here (") + (error ? error->message : "no display") + ")";
        if (error) g_error_free(error);
        return false;
    }
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (context && !gdk_gl_context_realize(context, &error)) g_clear_object(&context);
    if (!context) {
        why = std::string("no GL context (") + (error ? error->message : "no reason given") + ")";
        if (error) g_error_free(error);
        return false;
    }
    // GTK draws through libepoxy, already loaded: its dispatching glGetString, a pointer variable.
    using GetString = const unsigned char* (*)(unsigned);
    auto* getString = reinterpret_cast<GetString*>(dlsym(RTLD_DEFAULT, "epoxy_glGetString"));
    gdk_gl_context_make_current(context);
    const unsigned char* name = getString && *getString ? (*getString)(0x1F01 /* GL_RENDERER */) : nullptr;
    if (name) renderer = reinterpret_cast<const char*>(name);
    gdk_gl_context_clear_current();
    g_object_unref(context);
    if (!name) why = "GL_RENDERER could not be read";
    return name != nullptr;
}

bool softwareRenderer(std::string_view renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
        if (std::search(renderer.begin(), renderer.end(), name, name + std::strlen(name),
                        [](char a, char b) { return g_ascii_tolower(a) == b; }) != renderer.end())
            return true;
    }
    return false;
}

// WebKitSettings:hardware-acceleration-policy, set by the value's nickname: the enum's numbers
// differ between WebKitGTK's API versions (6.0 dropped ON_DEMAND).
void setHardwareAcceleration(WebKitWebView* view, const char* nick) {
    GObject* settings = G_OBJECT(webkit_web_view_get_settings(view));
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings),
                                                    "hardware-acceleration-policy");
    if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return;
    if (GEnumValue* v = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, nick))
        g_object_set(settings, "hardware-acceleration-policy", v->value, nullptr);
}

// Where the page draws without GL (GL is software, or GTK has none), the engine hands over every
// frame it draws as a new bitmap, and this process copies it into buffers of its own and draws
// those: a few buffers of window size per frame (2 MiB each at the default size, 8 MiB full
// screen at 1080p). How glibc treats buffers that size is set here:
// - Once the window paints frame after frame (a video or an animation), buffers up to 16 MiB
//   (1440p) come from the heap and up to 32 MiB of freed heap is kept, so each frame reuses the
//   last one's pages. glibc had given each back (munmap, or brk shrinking the heap) and taken
//   fresh zeroed pages for the next frame; in a profile of 720p playback drawn without GL in GTK
//   that churn was most of this process's time, and its CPU for a 10 s clip fell from 2.0-2.5 s
//   to 1.4-1.6 s. Not before: kept from the start, the first paint's buffers stayed in the heap
//   under a burst of page messages right after the page's first line, and in 20 alternating runs
//   of a 20,000-message flood without GL in GTK the peak was 2% higher (lazy/eager 0.980).
// - Until then, where GTK draws through its GL renderer (software GL detected), each one goes
//   back to the system as soon as it is freed: the thresholds are pinned at glibc's initial
//   128 KiB. Left to itself, glibc raises them to the size of the first such buffer it frees, and
//   the first paint's buffers stay in the heap while the burst grows beside them. In 20
//   alternating runs of a 20,000-message flood the pinned peak was 0.990 of the unpinned one.
//   Where GTK draws without GL the same pin cost 1% instead (1.011), so it is not set there.
// Only this process: the engine's processes allocate differently. With GL for the page (a GPU)
// the frames do not pass through here, and glibc is left alone.
void returnFrameBuffers() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void keepFrameBuffers() {
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

// Frames the window's frame clock painted within the last second, counted until they are steady.
constexpr int kSteadyFrames = 10;
gint64 g_paintsSince = 0;  // frame time (µs) the count started
int g_paints = 0;

void onAfterPaint(GdkFrameClock* clock, gpointer) {
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (now - g_paintsSince > G_USEC_PER_SEC) {
        g_paintsSince = now;
        g_paints = 0;
    }
    if (++g_paints < kSteadyFrames) return;
    keepFrameBuffers();
    if (g_diag) {
        std::fprintf(stderr, "frames: %d within a second; frame-sized buffers kept from here on\n",
                     kSteadyFrames);
        std::fflush(stderr);
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onAfterPaint), nullptr);
}

// False while the window has no frame clock (not realized yet).
bool watchClock(GtkWidget* window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (clock) g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), nullptr);
    return clock != nullptr;
}

void watchPaints(GtkWidget* window) {
    if (watchClock(window)) return;
    // Not realized yet: from when it is.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) { watchClock(widget); }),
                     nullptr);
}

// Before the first load: web content without GL where GL is software (see above).
void chooseDrawing(webview_t w, WebKitWebView* view) {
    std::string renderer, why;
    bool software = false;
    const char* kind = "hardware";
    if (g_glWanted == GlWanted::Auto) {
        if (glRenderer(renderer, why)) {
            software = softwareRenderer(renderer);
            kind = software ? "software" : "hardware";
            why = "GL renderer \"" + renderer + "\"";
        } else {
            kind = "none";
        }
    } else {
        software = g_glWanted == GlWanted::Software;
        kind = software ? "software" : "hardware";
        why = std::string(kGlVar) + "=" + std::getenv(kGlVar);
    }
    if (software) setHardwareAcceleration(view, "never");
    // Frames pass through this process as bitmaps (see above).
    if (software || kind == std::string_view("none")) {
        if (software && g_glWanted == GlWanted::Auto) returnFrameBuffers();  // GTK keeps its GL
        if (auto* window = static_cast<GtkWidget*>(webview_get_window(w))) watchPaints(window);
    }
    if (!g_diag) return;
    auto* window = static_cast<GtkNative*>(webview_get_window(w));
    GskRenderer* gsk = window ? gtk_native_get_renderer(window) : nullptr;
    std::fprintf(stderr, "gl: %s; web content %s; GTK renderer %s; because %s\n", kind,
                 software ? "without GL (hardware acceleration never)" : "as the engine decides",
                 gsk ? G_OBJECT_TYPE_NAME(gsk) : "(none yet)", why.c_str());
    std::fflush(stderr);
}

}  // namespace

bool prepareProcess() {
    // First, while the process is still single-threaded (the check forks).
    if (!sandboxCanStart()) return false;
    // WebKitGTK plays HLS (`video.src = '....m3u8'`, TS or fMP4 segments) only when this variable
    // is in the environment its web process starts with (WebKitGTK 6.0, GStreamer 1.22: without
    // it such a source fails with MEDIA_ERR_SRC_NOT_SUPPORTED; with it and
    // gstreamer1.0-plugins-bad it plays). The video page relies on native HLS, as the other
    // platforms' web views offer it. A value the host set, 0 included, is kept. Runs before any
    // other thread exists (setenv is not thread-safe), and after --diag has printed the
    // environment as the host gave it.
    setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", /*overwrite=*/0);
    // GDK takes WM_CLASS (X11: "halvix-video", "halvix-video") and the xdg-shell app id (Wayland)
    // from the program name when it opens the display. Unset, WM_CLASS is empty and the app id
    // is "GTK Application" (GTK 4.8): desktops could not group, pin or give an icon to the window.
    g_set_prgname("halvix-video");
    // GTK's renderer: chosen here or never (see How the window draws). A host's own choice stays.
    g_glWanted = glWanted();
    if (g_glWanted == GlWanted::Software) setenv("GSK_RENDERER", "cairo", /*overwrite=*/0);
    startTopFrameRules();
    return true;
}

void diagnose() {
    g_diag = true;
    const char* v = std::getenv(kGlVar);
    std::fprintf(stderr, "%s=%s\n", kGlVar, v ? v : "(unset)");
    std::fflush(stderr);
}

void attach(webview_t w, const Hooks& hooks, bool debug) {
    g_hooks = hooks;
    g_debug = debug;
    WebKitWebView* view = webView(w);
    chooseDrawing(w, view);
    g_rules = waitForRules();
    if (g_rules) {
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), g_rules);
    } else {
        std::fprintf(stderr, "halvix-video: frames inside the page are held to the page's address too\n");
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(webkit_web_view_get_network_session(view), "download-started",
                     G_CALLBACK(onDownloadStarted), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(onPrint), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    closeClipboard(view);
    if (!debug)
        if (auto* window = static_cast<GtkWindow*>(webview_get_window(w)))
            g_signal_connect(window, "enable-debugging", G_CALLBACK(onEnableDebugging), nullptr);
}

void evaluate(webview_t w, std::string_view js) {
    WebKitWebView* view = webView(w);
    // As webview_eval: nothing is run before the view has started loading a page.
    if (!webkit_web_view_get_uri(view)) {
        if (g_hooks.scriptDone) g_hooks.scriptDone();
        return;
    }
    webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    if (++g_unfenced >= kFenceEvery) {
        sendFence(view);
    } else if (!g_fenceTimer) {
        g_fenceTimer = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kFenceLagMs, fenceLater,
                                          g_object_ref(view), g_object_unref);
    }
}

void raiseWindow(webview_t w) {
    // The host's activation token (XDG_ACTIVATION_TOKEN, taken before main) lets the window take
    // the focus on Wayland: GTK's focus spends the display's start-up id, if it has one, and
    // otherwise asks for a token of its own, which compositors refuse without recent input
    // (GTK 4.8, WAYLAND_DEBUG=client; sway 1.7). Handed over only now, since GTK 4.18 spends an
    // id it already has when it first maps the window.
    GdkDisplay* display = gdk_display_get_default();
    if (g_startupToken && display && G_TYPE_CHECK_INSTANCE_TYPE(display, gdk_wayland_display_get_type()))
        gdk_wayland_display_set_startup_notification_id(display, g_startupToken);
    g_startupToken = nullptr;
    // X11: raises, de-iconifies and activates the window (_NET_ACTIVE_WINDOW under a window
    // manager, the input focus without one). Wayland: GTK activates through xdg-activation, the
    // first time with the host's start-up token, later with a token it asks for itself, which
    // compositors honour only after recent input in this program.
    if (auto* window = static_cast<GtkWindow*>(webview_get_window(w))) gtk_window_present(window);
}

void reloadPage(webview_t w) {
    WebKitWebView* view = webView(w);
    expectOwnLoad(view);
    webkit_web_view_reload(view);
}

void navigate(webview_t w, const char* url) {
    webview_navigate(w, url);
    expectOwnLoad(webView(w));  // the view's address is the new one from here on
}

std::span<const char* const> diagnosticVariables() {
    // WebKitGTK's DMA-BUF renderer switch and GStreamer's plugin ranks, in the README's order.
    static constexpr const char* kNames[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "GST_PLUGIN_FEATURE_RANK"};
    return kNames;
}

}  // namespace hxv::platform
