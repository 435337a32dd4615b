/* A host for the rig tests that follow a decision while it changes: loads a libhxgeo with dlopen,
 * runs a GLib main loop on the main thread and takes one command per line on stdin:
 *
 *   request        hx_loc_request; prints "request status=N main=M" when answered
 *   fix MS         hx_loc_fix with a time-out of MS; prints "fix ok=O age_ms=A status=N main=M"
 *   status         prints "status N"
 *   poll on|off    reads hx_loc_status every 10 ms on the main thread; prints "poll N" for the
 *                  first reading and for every change, and "polled count=C" when switched off
 *   quit           prints "calls request=ASKED/ANSWERED fix=ASKED/ANSWERED" and exits
 *
 * main=1 means the callback ran on the main thread. The library reads Info.plist beside this
 * executable, as for any host.
 *
 * Usage: geoclue_driver LIBRARY
 */
#define _GNU_SOURCE
#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hxgeo_loader.h"

static hxgeo_fns hx;

static GMainLoop *g_loop;
static int g_asked[2], g_answered[2];
static guint g_pollSource;
static int32_t g_last = -100;
static long g_polled;

static int onMain(void) { return gettid() == getpid(); }

static void onRequest(int32_t status) {
    g_answered[0]++;
    printf("request status=%d main=%d\n", status, onMain());
    fflush(stdout);
}

static void onFix(int32_t ok, int64_t ageMs, int32_t status, double lat, double lng) {
    g_answered[1]++;
    printf("fix ok=%d age_ms=%lld status=%d lat=%.6f lng=%.6f main=%d\n", ok, (long long)ageMs, status, lat, lng,
           onMain());
    fflush(stdout);
}

static gboolean pollOnce(gpointer unused) {
    (void)unused;
    int32_t now = hx.status();
    g_polled++;
    if (now != g_last) {
        printf("poll %d\n", now);
        fflush(stdout);
        g_last = now;
    }
    return G_SOURCE_CONTINUE;
}

static gboolean onCommand(GIOChannel *in, GIOCondition cond, gpointer unused) {
    (void)cond;
    (void)unused;
    char *line = NULL;
    GIOStatus st = g_io_channel_read_line(in, &line, NULL, NULL, NULL);
    if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    int ms = 0;
    if (st != G_IO_STATUS_NORMAL || strncmp(line, "quit", 4) == 0) {
        g_main_loop_quit(g_loop);
        g_free(line);
        return G_SOURCE_REMOVE;
    }
    if (strncmp(line, "request", 7) == 0) {
        g_asked[0]++;
        hx.request(onRequest);
    } else if (sscanf(line, "fix %d", &ms) == 1) {
        g_asked[1]++;
        hx.fix(ms, onFix);
    } else if (strncmp(line, "status", 6) == 0) {
        printf("status %d\n", hx.status());
    } else if (strncmp(line, "poll on", 7) == 0 && !g_pollSource) {
        g_last = -100;
        g_polled = 0;
        g_pollSource = g_timeout_add(10, pollOnce, NULL);
        pollOnce(NULL);
    } else if (strncmp(line, "poll off", 8) == 0 && g_pollSource) {
        g_source_remove(g_pollSource);
        g_pollSource = 0;
        printf("polled count=%ld\n", g_polled);
    }
    fflush(stdout);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: geoclue_driver LIBRARY\n");
        return 2;
    }
    const char *err = hxgeo_load(argv[1], &hx);
    if (err) {
        fprintf(stderr, "geoclue_driver: %s\n", err);
        return 2;
    }
    g_loop = g_main_loop_new(NULL, FALSE);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, onCommand, NULL);
    g_main_loop_run(g_loop);
    printf("calls request=%d/%d fix=%d/%d\n", g_asked[0], g_answered[0], g_asked[1], g_answered[1]);
    fflush(stdout);
    g_io_channel_unref(in);
    return 0;
}
