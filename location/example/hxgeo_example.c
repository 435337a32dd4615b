/* An example host for libhxgeo: loads the library at run time, runs a GLib main loop on the main
 * thread, asks for permission, takes one fix and prints everything it is told, one line each:
 *
 *   status 0
 *   request status=3 main=1
 *   fix ok=1 age_ms=4 status=3 lat=48.856600 lng=2.352200 main=1 latency_ms=7.9
 *   status 3
 *   calls request=1 fix=1
 *
 * main=1 means the callback ran on the main thread; latency_ms is the time from hx_loc_fix to its
 * callback. With --fixes N it takes N fixes one after the other (the later ones find GeoClue's
 * position already known). After the last fix it keeps the loop running for --linger milliseconds, so that a second
 * (wrong) answer would still be counted in the last line.
 *
 * The library reads the host's Info dictionary from Info.plist beside this executable: it must
 * declare NSLocationWhenInUseUsageDescription (or NSLocationUsageDescription), and its
 * CFBundleIdentifier, if any, is the desktop id GeoClue knows the application by.
 *
 * Usage: hxgeo_example [--lib PATH] [--timeout MS] [--fixes N] [--linger MS]
 *   --lib      the library (default: ../lib/libhxgeo.so from this executable's directory)
 *   --timeout  the fix's time-out in milliseconds (default 10000)
 *   --fixes    how many fixes to take (default 1)
 *   --linger   how long to keep running after the fix's answer (default 200)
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
static int32_t g_timeoutMs = 10000;
static unsigned g_lingerMs = 200;
static int g_fixes = 1;
static gint64 g_fixAsked;
static int g_requestCalls, g_fixCalls;

static int onMain(void) { return gettid() == getpid(); }

static gboolean quit(gpointer unused) {
    (void)unused;
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
}

static void onFix(int32_t ok, int64_t ageMs, int32_t status, double lat, double lng);

static void askFix(void) {
    g_fixAsked = g_get_monotonic_time();
    hx.fix(g_timeoutMs, onFix);
}

static void onFix(int32_t ok, int64_t ageMs, int32_t status, double lat, double lng) {
    double latencyMs = (double)(g_get_monotonic_time() - g_fixAsked) / 1000.0;
    g_fixCalls++;
    printf("fix ok=%d age_ms=%lld status=%d lat=%.6f lng=%.6f main=%d latency_ms=%.1f\n", ok, (long long)ageMs,
           status, lat, lng, onMain(), latencyMs);
    printf("status %d\n", hx.status());
    fflush(stdout);
    if (g_fixCalls < g_fixes) askFix();  /* from inside the callback, as a host may */
    else g_timeout_add(g_lingerMs, quit, NULL);
}

static void onRequest(int32_t status) {
    g_requestCalls++;
    printf("request status=%d main=%d\n", status, onMain());
    fflush(stdout);
    /* Take the fix whatever the answer: without permission it is answered at once with ok=0. */
    askFix();
}

static char *defaultLibrary(void) {
    char *exe = g_file_read_link("/proc/self/exe", NULL);
    if (!exe) return g_strdup("libhxgeo.so");
    char *dir = g_path_get_dirname(exe);
    char *lib = g_build_filename(dir, "..", "lib", "libhxgeo.so", NULL);
    g_free(dir);
    g_free(exe);
    return lib;
}

int main(int argc, char **argv) {
    char *lib = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--lib") == 0) lib = g_strdup(argv[i + 1]);
        else if (strcmp(argv[i], "--timeout") == 0) g_timeoutMs = (int32_t)strtol(argv[i + 1], NULL, 10);
        else if (strcmp(argv[i], "--fixes") == 0) g_fixes = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--linger") == 0) g_lingerMs = (unsigned)strtoul(argv[i + 1], NULL, 10);
    }
    if (!lib) lib = defaultLibrary();
    const char *err = hxgeo_load(lib, &hx);
    g_free(lib);
    if (err) {
        fprintf(stderr, "hxgeo_example: %s\n", err);
        return 2;
    }

    g_loop = g_main_loop_new(NULL, FALSE);
    printf("status %d\n", hx.status());
    fflush(stdout);
    hx.request(onRequest);
    g_main_loop_run(g_loop);
    printf("calls request=%d fix=%d\n", g_requestCalls, g_fixCalls);
    fflush(stdout);
    /* The library keeps its coordinator until the process ends; it is never unloaded. */
    return 0;
}
