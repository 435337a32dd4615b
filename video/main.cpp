// halvix-video: shows the Halvix video page in one native window, writes what the page posts
// through hxVideo to standard output as host lines, and carries out the host's one-line JSON
// commands from standard input.
//
// Threads. The main thread does all web view work: it creates, configures, runs and destroys the
// view, and the start-up task, the page-bridge callback, the page-process-ended callback and
// every UI-thread task run on it inside webview_run. In window mode a detached reader thread
// runs stdinLoop; it only hands commands to the flow (g_flow), which queues UI-thread tasks
// (webview_dispatch), and never writes output. In self-test mode a detached watchdog thread ends
// the process after ten seconds instead. g_w is assigned once, on the main thread, before any
// other thread starts, and is read without a lock.
//
// Teardown. When webview_run has returned the view is destroyed, but the reader thread lives on
// until the process ends and may still queue tasks (a late command, end of input after the user
// closed the window). The flow closes that door: it posts only while it is live, under its lock;
// main shuts it before destroying the view; and a task that was posted earlier but runs later
// (the toolkit may run pending tasks while the view is torn down) gets nothing from it, so it makes no
// web view call. The other callbacks check g_flow.live() on the main thread likewise.
//
// Flow. What the reader hands to the main thread, and how much of it may wait, is the task flow's
// business (task_flow.hpp): its bounds, its read-ahead, and the host's end overtaking what waits.
//
// Page bridge. The page's window.hxVideo is our own script (page_bridge.hpp) over a binding with
// a new random name each run: only the top document knows it, so a frame inside the page that
// posts to the library's message handler directly names nothing we answer. The platform keeps
// the top document at an allowed address (platform::attach).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "command.hpp"
#include "gate.hpp"
#include "host_lines.hpp"
#include "line_reader.hpp"
#include "page_bridge.hpp"
#include "page_script.hpp"
#include "platform.hpp"
#include "reload_budget.hpp"
#include "task_flow.hpp"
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
bool g_closedSent = false;  // main thread only
bool g_selfRc = false;  // main thread only
ReloadBudget g_reloads;  // main thread only

void runTask(webview_t w, void*) noexcept;

// Never destroyed: the reader thread may wait on it while the process exits.
TaskFlow& g_flow = *new TaskFlow([] { webview_dispatch(g_w, runTask, nullptr); });

// ---- UI-thread tasks (run on the main thread inside webview_run) ----
// Every function the web view calls back is noexcept: an exception must not unwind through the
// library's C frames.

void startupTask(webview_t, void*) noexcept {
    if (g_flow.live()) emit(kHelloLine);
}

// One task posted by the flow: its next action. The address reaches the web view up to its first
// zero byte, as a C string.
void runTask(webview_t w, void*) noexcept {
    std::optional<Action> action = g_flow.take();
    if (!action) return;
    switch (action->kind) {
        case Action::Close: webview_terminate(w); break;
        case Action::Focus: platform::raiseWindow(w); break;
        case Action::Navigate: platform::navigate(w, action->text.c_str()); break;
        case Action::Eval: platform::evaluate(w, action->text); break;
        case Action::None: break;
    }
}

// platform::Hooks::scriptDone: a script handed to platform::evaluate has finished in the engine
// (or was never handed to it).
void scriptDone() noexcept { g_flow.scriptDone(); }

// The page's process ended on its own (crash, kill, out of memory) and the window is blank: load
// the page again, so the host gets the page's lines back, within the reload budget. Past it the
// window stays as it is; the host can still navigate or close.
void pageProcessEnded() noexcept {
    if (g_flow.live() && g_reloads.take(ReloadBudget::Clock::now())) platform::reloadPage(g_w);
}

// ---- Page bridge ----

// Called by the web view on the main thread for each call of window.hxVideo. `req` is the JSON
// array of the binding's arguments (page_bridge.hpp).
void pageBridge(const char* id, const char* req, void* arg) noexcept {
    if (!g_flow.live()) return;  // webview_destroy still delivers queued page calls; closed is out
    if (req) {
        // Kept between messages (page_bridge.hpp: kKeptBuffer).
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
        letGoIfLong(message);
        letGoIfLong(line);
    }
    if (id) webview_return(static_cast<webview_t>(arg), id, 0, "null");
}

// ---- Command loop (reader thread) ----

void stdinLoop() {
    LineReader reader(0);
    commandLoop(reader, g_flow);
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
    for (const char* name : platform::diagnosticVariables()) {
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
    g_flow.open();  // no other thread exists yet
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

    g_flow.shutDown();  // nothing is posted from here on; a reader waiting for room gives up
    if (!g_closedSent) {
        g_closedSent = true;
        emit(kClosedLine);
    }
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
