/* The floor for this stack: the thinnest program that does halvix-video's job with the same
 * webview binary. Create, bind, one stdin reader thread with webview_dispatch + webview_eval,
 * one JSON line per page call on stdout. No gate, no escaping, no bounds: it exists only to be
 * measured against (scripts/bench). Usage: floor URL */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "webview_api.h"

static webview_t w;

static void hello(webview_t wv, void *arg) {
    (void)wv;
    (void)arg;
    fputs("{\"t\":\"hello\",\"v\":2,\"mode\":\"window\"}\n", stdout);
    fflush(stdout);
}

/* The argument array is passed on as it came: the floor does no decoding or re-encoding. */
static void bridge(const char *id, const char *req, void *arg) {
    printf("{\"t\":\"page\",\"a\":%s}\n", req ? req : "null");
    fflush(stdout);
    webview_return((webview_t)arg, id, 0, "null");
}

static void eval_task(webview_t wv, void *arg) {
    webview_eval(wv, (const char *)arg);
    free(arg);
}

static void terminate_task(webview_t wv, void *arg) {
    (void)arg;
    webview_terminate(wv);
}

static void *reader(void *arg) {
    (void)arg;
    char line[1100];
    while (fgets(line, sizeof line, stdin)) {
        if (strstr(line, "\"close\"")) break;
        char *script = malloc(160);
        const char *v = strstr(line, "\"v\":");
        if (v)
            snprintf(script, 160, "window.hxVideoCommand&&window.hxVideoCommand('volume',%ld)",
                     strtol(v + 4, NULL, 10));
        else if (strstr(line, "\"play\""))
            snprintf(script, 160, "window.hxVideoCommand&&window.hxVideoCommand('play')");
        else if (strstr(line, "\"pause\""))
            snprintf(script, 160, "window.hxVideoCommand&&window.hxVideoCommand('pause')");
        else {
            free(script);
            continue;
        }
        webview_dispatch(w, eval_task, script);
    }
    webview_dispatch(w, terminate_task, NULL);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2) return 4;
    w = webview_create(0, NULL);
    if (!w) return 3;
    webview_set_size(w, 960, 540, WEBVIEW_HINT_NONE);
    webview_bind(w, "hxVideo", bridge, w);
    webview_navigate(w, argv[1]);
    webview_dispatch(w, hello, NULL);
    pthread_t t;
    pthread_create(&t, NULL, reader, NULL);
    pthread_detach(t);
    webview_run(w);
    fputs("{\"t\":\"closed\"}\n", stdout);
    fflush(stdout);
    webview_destroy(w);
    return 0;
}
