// hx_loc_status called from a non-main thread while the main thread runs a GLib main loop,
// against the bare round trip it cannot beat: g_main_context_invoke onto the same loop and a
// wait for the answer. The two are measured in alternating blocks on the same worker thread so
// drift on a shared machine hits both alike.
//
//   hxgeo_status_bench LIBRARY [CALLS [BLOCKS]]
//
// The library is loaded with dlopen (location/example/hxgeo_loader.h), as a host loads it; it reads the Info.plist beside this
// executable. Prints one JSON object: per method the p50 and p99 in microseconds, and the
// status seen.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "hxgeo_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

gboolean answer(gpointer data) {
    auto* w = static_cast<Waiter*>(data);
    std::lock_guard lock(w->m);
    w->done = true;
    w->cv.notify_one();
    return G_SOURCE_REMOVE;
}

// The floor for any synchronous hop onto the main loop: queue, wake, run, signal, wake.
void bareRoundTrip() {
    Waiter w;
    g_main_context_invoke(nullptr, answer, &w);
    std::unique_lock lock(w.m);
    w.cv.wait(lock, [&w] { return w.done; });
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

template <class F>
double timeUs(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [CALLS [BLOCKS]]\n", argv[0]);
        return 2;
    }
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int blocks = argc > 3 ? std::atoi(argv[3]) : 20;
    hxgeo_fns hx;
    if (const char* err = hxgeo_load(argv[1], &hx)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], err);
        return 1;
    }
    const auto status = hx.status;

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<double> viaLib, viaGlib;
    viaLib.reserve(calls);
    viaGlib.reserve(calls);
    int32_t seen = 0;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {  // warm up: the coordinator, caches, the loop
            seen = status();
            bareRoundTrip();
        }
        const int perBlock = std::max(1, calls / blocks);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < perBlock; ++i) viaLib.push_back(timeUs([&] { seen = status(); }));
            for (int i = 0; i < perBlock; ++i) viaGlib.push_back(timeUs(bareRoundTrip));
        }
        g_main_context_invoke(nullptr, [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);

    std::printf("{\"calls\":%zu,\"status\":%d,"
                "\"hx_loc_status\":{\"p50_us\":%.2f,\"p99_us\":%.2f},"
                "\"g_main_context_invoke\":{\"p50_us\":%.2f,\"p99_us\":%.2f}}\n",
                viaLib.size(), seen, percentile(viaLib, 0.5), percentile(viaLib, 0.99),
                percentile(viaGlib, 0.5), percentile(viaGlib, 0.99));
    return 0;
}
