// halvix-video: shows the Halvix video page in one native window, writes what the page posts
// through hxVideo to standard output as host lines, and carries out the host's one-line JSON
// commands from standard input.
//
// Threads. The main thread does all web view work: it creates, configures, runs and destroys the
// view, and the start-up task, the page-bridge callback, the page-process-ended callback and
// every UI-thread task run on it inside webview_run. In window mode a detached reader thread
// runs stdinLoop; it only ever queues UI-thread tasks (webview_dispatch) and never writes
// output. In self-test mode a detached watchdog thread ends the process after ten seconds
// instead. g_w is assigned once, on the main thread, before any other thread starts, and is read
// without a lock.
//
// Teardown. When webview_run has returned the view is destroyed, but the reader thread lives on
// until the process ends and may still queue tasks (a late command, end of input after the user
// closed the window). g_live closes that door: queuing happens under g_liveMutex and only while
// g_live is set; main clears it before destroying the view; and a task that was queued earlier
// but runs later (GLib may run pending sources while the view is torn down) checks it on the main
// thread and skips its web view call.
//
// Flow. The reader reads far faster than the main thread can evaluate scripts (a host that writes
// a million commands at once had 600 MiB queued), so it may have at most kMaxQueued tasks waiting:
// beyond that it stops reading until the main thread has worked the queue down to half, and the
// host's writes wait in the pipe. Order and delivery are unchanged. Scripts have a second bound:
// the engine queues every script it is handed, with no limit (a million volume commands raised
// the peak RSS by about 470 MiB), so at most kMaxScripts may be queued here or running in the
// engine; the reader waits for the engine to finish half of them before it queues the next.
// Measured with 300,000 volume commands (gl-disable): 64 in flight gave 45,000 commands a second,
// 256 gave 45-53,000, 1024 55-57,000, 4096 58-65,000 (unbounded: 56-79,000), the peak RSS
// growing by 7.6-9.2 MiB in every case; a script in the engine costs about 500 bytes.
//
// Page bridge. The page's window.hxVideo is our own script (page_bridge.hpp) over a binding with
// a new random name each run: only the top document knows it, so a frame inside the page that
// posts to the library's message handler directly names nothing we answer. The platform keeps
// the top document at an allowed address (platform::attach).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "command.hpp"
#include "gate.hpp"
#include "host_lines.hpp"
#include "line_reader.hpp"
#include "page_bridge.hpp"
#include "page_script.hpp"
#include "platform.hpp"
#include "reload_budget.hpp"
#include "webview_api.h"

namespace {

using namespace hxv;

constexpr int kWidth = 960, kHeight = 540;
constexpr int kMinWidth = 480, kMinHeight = 270;
constexpr const char* kDefaultTitle = "Halvix video";
constexpr const char* kReadyPage =
    R"(<html><body><script>window.hxVideo('{"v":1,"t":"ready"}')</script></body></html>)";
constexpr auto kWatchdogDelay = std::chrono::seconds(10);
constexpr int kWatchdogStatus = 2;

webview_t g_w = nullptr;
std::atomic<bool> g_closedSent{false};
bool g_selfRc = false;  // main thread only
ReloadBudget g_reloads;  // main thread only

// Never destroyed: the reader thread may hold or wait on them while the process exits.
std::mutex& g_liveMutex = *new std::mutex;
// g_queued or g_scripts fell to its low mark
std::condition_variable& g_room = *new std::condition_variable;
bool g_live = false;  // written on the main thread under g_liveMutex
int g_queued = 0;     // reader tasks queued and not yet run, under g_liveMutex
int g_scripts = 0;    // page scripts queued or in the engine and not yet finished, under g_liveMutex
constexpr int kMaxQueued = 1024;
constexpr int kMaxScripts = 4096;
constexpr std::size_t kKeptBuffer = 64 * 1024;  // page bridge buffers kept between messages

// ---- UI-thread tasks (run on the main thread inside webview_run) ----
// Every function the web view calls back is noexcept: an exception must not unwind through the
// library's C frames.

void startupTask(webview_t, void*) noexcept {
    if (g_live) emit(kHelloLine);
}

// Every task queued by dispatchTask calls this first: one more free place in the queue.
void taskStarted() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (--g_queued == kMaxQueued / 2) g_room.notify_one();
}

// platform::Hooks::scriptDone: a script queued by pageEval has finished in the engine (or was
// never handed to it). Main thread.
void scriptDone() noexcept {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (--g_scripts == kMaxScripts / 2) g_room.notify_one();
}

void terminateTask(webview_t w, void*) noexcept {
    taskStarted();
    if (g_live) webview_terminate(w);
}

void focusWindowTask(webview_t w, void*) noexcept {
    taskStarted();
    if (g_live) platform::raiseWindow(w);
}

// The context is a heap std::string owned by the task; the web view sees it up to its first
// zero byte, as a C string.
void navigateTask(webview_t w, void* ctx) noexcept {
    taskStarted();
    std::unique_ptr<std::string> url(static_cast<std::string*>(ctx));
    if (g_live) platform::navigate(w, url->c_str());
}

void pageEvalTask(webview_t w, void* ctx) noexcept {
    taskStarted();
    std::unique_ptr<std::string> js(static_cast<std::string*>(ctx));
    if (g_live) {
        platform::evaluate(w, *js);
    } else {
        scriptDone();
    }
}

// The page's process ended on its own (crash, kill, out of memory) and the window is blank: load
// the page again, so the host gets the page's lines back, within the reload budget. Past it the
// window stays as it is; the host can still navigate or close.
void pageProcessEnded() noexcept {
    if (g_live && g_reloads.take(ReloadBudget::Clock::now())) platform::reloadPage(g_w);
}

// ---- Queuing functions (any thread) ----

// Waits while kMaxQueued tasks are waiting, and for a page script while kMaxScripts are
// unfinished (see Flow above). Any thread but the main thread.
bool dispatchTask(void (*task)(webview_t, void*), void* ctx, bool script = false) {
    std::unique_lock<std::mutex> lock(g_liveMutex);
    g_room.wait(lock, [script] {
        return !g_live || (g_queued < kMaxQueued && (!script || g_scripts < kMaxScripts));
    });
    if (!g_live) return false;
    ++g_queued;
    if (script) ++g_scripts;
    webview_dispatch(g_w, task, ctx);
    return true;
}

void terminate() {
    if (g_w) dispatchTask(terminateTask, nullptr);
}

void focusWindow() {
    if (g_w) dispatchTask(focusWindowTask, nullptr);
}

// Takes the text by value: the command loop hands over the string it decoded, and that buffer
// becomes the task's context without a second copy.
void queueWithText(void (*task)(webview_t, void*), std::string text, bool script) {
    if (!g_w) return;
    auto* ctx = new std::string(std::move(text));
    if (!dispatchTask(task, ctx, script)) delete ctx;
}

void navigate(std::string url) { queueWithText(navigateTask, std::move(url), false); }
void pageEval(std::string js) { queueWithText(pageEvalTask, std::move(js), true); }

// ---- Page bridge ----

// Called by the web view on the main thread for each call of window.hxVideo. `req` is the JSON
// array of the binding's arguments: the JSON text of the page's argument (page_bridge.hpp).
void pageBridge(const char* id, const char* req, void* arg) noexcept {
    if (!g_live) return;  // webview_destroy still delivers queued page calls; closed is already out
    if (req) {
        // Kept between messages with their capacity: no allocation per message once warm. A
        // buffer a long message grew is let go, so what stays is small whatever the page sends.
        static std::string message, line;
        try {
            if (readPageText(req, message)) {
                writePageLine(line, message);
                emit(line);
            }
        } catch (...) {
            // Out of memory: this message is lost, as an over-long one would be; the page's call
            // is still answered below.
        }
        for (std::string* buffer : {&message, &line})
            if (buffer->capacity() > kKeptBuffer) std::string().swap(*buffer);
    }
    if (id) webview_return(static_cast<webview_t>(arg), id, 0, "null");
}

// ---- Command loop (reader thread) ----

void stdinLoop() {
    LineReader reader(0);
    std::string line;
    while (reader.next(line)) {
        Action action = decideCommand(line);
        switch (action.kind) {
            case Action::Close: terminate(); return;
            case Action::Focus: focusWindow(); break;
            case Action::Navigate: navigate(std::move(action.text)); break;
            case Action::Eval: pageEval(std::move(action.text)); break;
            case Action::None: break;
        }
    }
    terminate();
}

// ---- Modes ----

struct Options {
    std::string url;
    std::string title = kDefaultTitle;
    bool debug = false, selftest = false, diag = false;
};

Options scanArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--url") {
            if (hasValue) o.url = argv[++i];
        } else if (a == "--title") {
            if (hasValue) o.title = argv[++i];
        } else if (a == "--embed") {
            if (hasValue) ++i;  // accepted for compatibility; no effect
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--selftest") {
            o.selftest = true;
        } else if (a == "--diag") {
            o.diag = true;
        }
    }
    return o;
}

void printDiagnostics() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "GST_PLUGIN_FEATURE_RANK"}) {
        const char* value = std::getenv(name);
        std::fprintf(stderr, "%s=%s\n", name, value ? value : "(unset)");
    }
    std::fprintf(stderr, "window default=%dx%d min=%dx%d\n", kWidth, kHeight, kMinWidth, kMinHeight);
    std::fflush(stderr);
    platform::diagnose();
}

void selfTestCallback(const char* id, const char*, void* arg) noexcept {
    g_selfRc = true;
    auto w = static_cast<webview_t>(arg);
    if (id) webview_return(w, id, 0, "null");
    webview_terminate(w);
}

[[noreturn]] void watchdog() {
    std::this_thread::sleep_for(kWatchdogDelay);
    std::_Exit(kWatchdogStatus);
}

int selftest() {
    if (!platform::prepareProcess()) return 3;
    g_w = webview_create(0, nullptr);
    if (!g_w) return 3;
    webview_bind(g_w, "hxVideo", selfTestCallback, g_w);
    std::thread(watchdog).detach();
    webview_set_html(g_w, kReadyPage);
    webview_run(g_w);
    webview_destroy(g_w);
    return g_selfRc ? 0 : 2;
}

int runWindow(const Options& o) {
    if (!allowed(o.url)) return 4;
    if (!platform::prepareProcess()) return 3;
    g_w = webview_create(o.debug ? 1 : 0, nullptr);
    if (!g_w) return 3;
    g_live = true;  // no other thread exists yet
    webview_set_title(g_w, o.title.c_str());
    webview_set_size(g_w, kMinWidth, kMinHeight, WEBVIEW_HINT_MIN);
    webview_set_size(g_w, kWidth, kHeight, WEBVIEW_HINT_NONE);
    platform::attach(g_w, {.scriptDone = scriptDone, .pageProcessEnded = pageProcessEnded}, o.debug);
    const std::string bridge = newBridgeName();
    webview_bind(g_w, bridge.c_str(), pageBridge, g_w);
    // Added after the binding, so it runs after the library's script that defines the binding.
    webview_init(g_w, bridgeScript(bridge).c_str());
    platform::navigate(g_w, o.url.c_str());
    webview_dispatch(g_w, startupTask, nullptr);  // queued first, so hello is the first line
    std::thread(stdinLoop).detach();

    webview_run(g_w);

    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live = false;
    }
    g_room.notify_all();  // a reader waiting for room gives up
    if (!g_closedSent.exchange(true, std::memory_order_acq_rel)) emit(kClosedLine);
    webview_destroy(g_w);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = scanArguments(argc, argv);
    if (o.diag) printDiagnostics();
    if (o.selftest) return selftest();
    if (o.diag && o.url.empty()) return 0;
    return runWindow(o);
}
