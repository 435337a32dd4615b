// A small host application for libhxgeo: loads the library with dlopen, runs a GLib main loop on
// its main thread like any GTK application, calls the three functions from the main thread and
// from other threads, and prints what came back as one JSON object on standard output.
//
//   hxgeo_host LIBRARY calls|nulls|stress
//
// Settings come from the environment: HOST_FIX_TIMEOUT_MS (calls), STRESS_THREADS,
// STRESS_CALLS, STRESS_SEED (stress). The library reads its Info.plist beside this executable.
#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <tuple>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hxgeo_loader.h"

namespace {

hxgeo_fns g_hx;
GMainLoop* g_loop;

bool onMainThread() { return gettid() == getpid(); }

// Set around every call into the library, per thread: a callback that finds it set on its own
// thread was called from inside the call.
thread_local bool t_inCall = false;

struct Answer {
    int slot;
    bool fix;
    bool main;
    bool inCall;
    int32_t ok;
    int64_t age;
    int32_t status;
    double lat;
    double lng;
};

constexpr int kSlots = 64;
std::mutex g_m;
std::vector<Answer> g_answers;        // every answer, in order
std::atomic<int> g_calls[kSlots];     // calls with a non-null callback, per callback
std::atomic<int> g_answered[kSlots];  // answers, per callback
std::atomic<int> g_totalCalls{0};
std::atomic<int> g_totalAnswers{0};
std::function<void(int slot)> g_onAnswer;  // main-thread reaction (stress: re-entrant calls)

void record(Answer a) {
    a.main = onMainThread();
    a.inCall = t_inCall;
    {
        std::lock_guard lock(g_m);
        g_answers.push_back(a);
    }
    ++g_answered[a.slot];
    ++g_totalAnswers;
    if (g_onAnswer && a.main) g_onAnswer(a.slot);
}

template <int Slot>
void requestCb(int32_t status) {
    record({Slot, false, false, false, 0, 0, status, 0.0, 0.0});
}
template <int Slot>
void fixCb(int32_t ok, int64_t age, int32_t status, double lat, double lng) {
    record({Slot, true, false, false, ok, age, status, lat, lng});
}

template <size_t... I>
constexpr auto requestTable(std::index_sequence<I...>) {
    return std::array<hx_loc_request_cb, sizeof...(I)>{requestCb<I>...};
}
template <size_t... I>
constexpr auto fixTable(std::index_sequence<I...>) {
    return std::array<hx_loc_fix_cb, sizeof...(I)>{fixCb<I>...};
}
const auto kRequestCbs = requestTable(std::make_index_sequence<kSlots>());
const auto kFixCbs = fixTable(std::make_index_sequence<kSlots>());

int32_t callStatus() {
    t_inCall = true;
    const int32_t s = g_hx.status();
    t_inCall = false;
    return s;
}
void callRequest(int slot) {
    if (slot >= 0) ++g_calls[slot], ++g_totalCalls;
    t_inCall = true;
    g_hx.request(slot >= 0 ? kRequestCbs[slot] : nullptr);
    t_inCall = false;
}
void callFix(int32_t timeoutMs, int slot) {
    if (slot >= 0) ++g_calls[slot], ++g_totalCalls;
    t_inCall = true;
    g_hx.fix(timeoutMs, slot >= 0 ? kFixCbs[slot] : nullptr);
    t_inCall = false;
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Quits the loop once every call is answered and a further `lingerMs` has passed without a
// surplus answer, or at `deadlineMs` (a safety net against a hang; the test then fails on counts).
struct Finish {
    std::atomic<bool> issued{false};
    int lingerMs = 300;
    gint64 deadline = 0;
    gint64 settledAt = 0;
};
Finish g_finish;

gboolean checkFinished(gpointer) {
    const gint64 now = g_get_monotonic_time();
    if (now > g_finish.deadline) {
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    if (!g_finish.issued || g_totalAnswers < g_totalCalls) {
        g_finish.settledAt = 0;
        return G_SOURCE_CONTINUE;
    }
    if (!g_finish.settledAt) g_finish.settledAt = now;
    if (now - g_finish.settledAt >= g_finish.lingerMs * 1000) {
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void printAnswers(const char* extra) {
    std::lock_guard lock(g_m);
    std::printf("{%s\"calls\": [", extra);
    for (int i = 0; i < kSlots; ++i) std::printf("%s%d", i ? ", " : "", g_calls[i].load());
    std::printf("], \"answers\": [");
    for (size_t i = 0; i < g_answers.size(); ++i) {
        const Answer& a = g_answers[i];
        std::printf("%s{\"slot\": %d, \"fix\": %s, \"main\": %s, \"in_call\": %s, \"ok\": %d, \"age\": %" PRId64
                    ", \"status\": %d, \"lat\": %.17g, \"lng\": %.17g}",
                    i ? ", " : "", a.slot, a.fix ? "true" : "false", a.main ? "true" : "false",
                    a.inCall ? "true" : "false", a.ok, a.age, a.status, a.lat, a.lng);
    }
    std::printf("]}\n");
    std::fflush(stdout);
}

// Slots 0, 1: request and fix from the main thread; 2, 3: from another thread. Null callbacks
// from both. hx_loc_status from both, the other thread's while the loop runs.
int runCalls() {
    const int timeoutMs = envInt("HOST_FIX_TIMEOUT_MS", 1000);
    int32_t statusMain = -9, statusThread = -9;
    std::thread worker;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* ctx = static_cast<std::tuple<int32_t*, int32_t*, std::thread*, int>*>(data);
            auto [sMain, sThread, thread, timeout] = *ctx;
            *sMain = callStatus();
            callRequest(0);
            callFix(timeout, 1);
            callRequest(-1);
            callFix(timeout, -1);
            *thread = std::thread([sThread, timeout] {
                *sThread = callStatus();
                callRequest(2);
                callFix(timeout, 3);
                callRequest(-1);
                callFix(timeout, -1);
                g_finish.issued = true;
            });
            delete ctx;
            return G_SOURCE_REMOVE;
        },
        new std::tuple<int32_t*, int32_t*, std::thread*, int>(&statusMain, &statusThread, &worker, timeoutMs));
    g_finish.lingerMs = envInt("HOST_LINGER_MS", 300);
    g_timeout_add(5, checkFinished, nullptr);
    g_main_loop_run(g_loop);
    if (worker.joinable()) worker.join();
    char extra[96];
    std::snprintf(extra, sizeof extra, "\"status_main\": %d, \"status_thread\": %d, ", statusMain, statusThread);
    printAnswers(extra);
    return 0;
}

// Only null callbacks: nothing may happen at all.
int runNulls() {
    std::thread worker([] {
        callRequest(-1);
        callFix(10, -1);
        g_finish.issued = true;
    });
    callRequest(-1);
    callFix(0, -1);
    g_timeout_add(5, checkFinished, nullptr);
    g_main_loop_run(g_loop);
    worker.join();
    printAnswers("");
    return 0;
}

// Many threads issuing requests, fixes and status queries while the simulated manager answers,
// fails and stays silent at random; the main thread adds calls of its own from inside callbacks.
int runStress() {
    const int threads = envInt("STRESS_THREADS", 8);
    const int calls = envInt("STRESS_CALLS", 200);
    const unsigned seed = static_cast<unsigned>(envInt("STRESS_SEED", 1));
    std::atomic<int> badStatus{0};
    std::atomic<int> reentrantBudget{300};
    std::mt19937 mainRng(seed);
    g_onAnswer = [&](int slot) {
        if (reentrantBudget <= 0 || (mainRng() % 4) != 0) return;
        --reentrantBudget;
        const int32_t s = callStatus();
        if (s < 0 || s > 3) ++badStatus;
        if (slot % 2) callFix(static_cast<int32_t>(mainRng() % 30), static_cast<int>(mainRng() % kSlots));
        else callRequest(static_cast<int>(mainRng() % kSlots));
    };
    std::thread driver([&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::mt19937 rng(seed * 7919u + static_cast<unsigned>(t));
                for (int i = 0; i < calls; ++i) {
                    const int slot = static_cast<int>(rng() % kSlots);
                    switch (rng() % 5) {
                    case 0: {
                        const int32_t s = callStatus();
                        if (s < 0 || s > 3) ++badStatus;
                        break;
                    }
                    case 1: case 2: callRequest(slot); break;
                    default: callFix(static_cast<int32_t>(rng() % 45) - 5, slot); break;
                    }
                    if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
                }
            });
        }
        for (auto& w : workers) w.join();
        g_finish.issued = true;
    });
    g_finish.lingerMs = 300;
    g_timeout_add(5, checkFinished, nullptr);
    g_main_loop_run(g_loop);
    driver.join();

    int mismatched = 0, offMain = 0, inCall = 0;
    for (int i = 0; i < kSlots; ++i) mismatched += g_calls[i] != g_answered[i];
    {
        std::lock_guard lock(g_m);
        for (const Answer& a : g_answers) offMain += !a.main, inCall += a.inCall;
    }
    std::printf("{\"calls\": %d, \"answers\": %d, \"mismatched_slots\": %d, \"off_main\": %d, \"in_call\": %d, "
                "\"bad_status\": %d}\n",
                g_totalCalls.load(), g_totalAnswers.load(), mismatched, offMain, inCall, badStatus.load());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY calls|nulls|stress\n", argv[0]);
        return 2;
    }
    if (const char* err = hxgeo_load(argv[1], &g_hx)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], err);
        return 2;
    }
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_finish.deadline = g_get_monotonic_time() + envInt("HOST_DEADLINE_MS", 60000) * G_GINT64_CONSTANT(1000);
    const std::string scenario = argv[2];
    if (scenario == "calls") return runCalls();
    if (scenario == "nulls") return runNulls();
    if (scenario == "stress") return runStress();
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
}
