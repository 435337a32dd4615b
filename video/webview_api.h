// Our own declarations of the webview 0.12 C functions that halvix-video calls. The prebuilt
// library (npm webview-bun, the version package.json pins) ships no header; these match its
// exported symbols.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void* webview_t;
typedef int webview_error_t;  // 0 OK, negative on error

typedef enum {
    WEBVIEW_HINT_NONE = 0,
    WEBVIEW_HINT_MIN = 1,
    WEBVIEW_HINT_MAX = 2,
    WEBVIEW_HINT_FIXED = 3
} webview_hint_t;

typedef enum {
    WEBVIEW_NATIVE_HANDLE_KIND_UI_WINDOW = 0,          // the platform's window
    WEBVIEW_NATIVE_HANDLE_KIND_UI_WIDGET = 1,          // the web view's widget
    WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER = 2  // the engine's view (the widget again on Linux)
} webview_native_handle_kind_t;

webview_t webview_create(int debug, void* window);
webview_error_t webview_destroy(webview_t w);
webview_error_t webview_run(webview_t w);
webview_error_t webview_terminate(webview_t w);
webview_error_t webview_dispatch(webview_t w, void (*fn)(webview_t w, void* arg), void* arg);
webview_error_t webview_set_title(webview_t w, const char* title);
webview_error_t webview_set_size(webview_t w, int width, int height, webview_hint_t hints);
webview_error_t webview_navigate(webview_t w, const char* url);
webview_error_t webview_set_html(webview_t w, const char* html);
webview_error_t webview_eval(webview_t w, const char* js);
webview_error_t webview_bind(webview_t w, const char* name,
                             void (*fn)(const char* id, const char* req, void* arg), void* arg);
webview_error_t webview_init(webview_t w, const char* js);
void* webview_get_native_handle(webview_t w, webview_native_handle_kind_t kind);
void* webview_get_window(webview_t w);  // the platform's window, as kind UI_WINDOW
webview_error_t webview_return(webview_t w, const char* id, int status, const char* result);

#ifdef __cplusplus
}
#endif
