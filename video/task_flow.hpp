// The hand-over of host commands from the reader thread to the main thread, with memory bounded
// for any input. Pure standard library: the main thread is reached only through the Post
// function the program hands in (webview_dispatch in halvix-video, a queue the test runs by hand
// in the unit tests).
//
// Threads. push() and finish() are for the reader thread (one thread, never the main thread);
// open(), shutDown(), take(), scriptDone() and live() for the main thread. Post is called with
// the flow's lock held, from either thread: it may only queue a call of take() on the main
// thread, never make it in place. That lock is what makes shutDown() final: once it has
// returned, Post is never called again, so the program may destroy what Post reaches.
//
// Flow. The reader reads far faster than the main thread can evaluate scripts (a host that writes
// a million commands at once had 600 MiB queued), so at most kMaxQueued tasks may be waiting for
// the main thread; further commands are held here until it has worked that queue down to half.
// Scripts have a second bound: the engine queues every script it is handed, with no limit (a
// million volume commands raised the peak RSS by about 470 MiB), so at most kMaxScripts may be
// queued or running in the engine; further ones are held until the engine has finished half of
// them. Measured with 300,000 volume commands (gl-disable): 64 in flight gave 45,000 commands a
// second, 256 gave 45-53,000, 1024 55-57,000, 4096 58-65,000 (unbounded: 56-79,000), the peak RSS
// growing by 7.6-9.2 MiB in every case; a script in the engine costs about 500 bytes.
//
// Read-ahead. What is held is bounded in bytes (kMaxReadAhead; a held volume command is charged
// about 120 bytes, so 1 MiB is about 8,700 of them): beyond it the reader stops reading until half
// of it has been handed over, and the host's writes wait in the pipe. Order and delivery are
// unchanged. Reading ahead is what lets the reader see the host's close or the end of its input
// while the page cannot run scripts (an alert, a script that never returns) and thousands of
// commands wait: a reader that waited for script room instead never read a close written after
// about 8,000 volume commands. A host can now write 14,000-15,000 of them to a stalled page before
// its writes block (4,096 in the engine, the read-ahead, the pipe; it was 9,400). finish() drops
// what is held and queues the end at once, needing a place in neither bound; it runs after the
// tasks already queued for the main thread (at most kMaxQueued, each only a hand-over to the
// engine, milliseconds in all), so a command written just before the end of input is still
// carried out on a page that runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "command.hpp"

namespace hxv {

class LineReader;

inline constexpr int kMaxQueued = 1024;                 // tasks queued for the main thread
inline constexpr int kMaxScripts = 4096;                // scripts queued or in the engine
inline constexpr std::size_t kMaxReadAhead = 1 << 20;  // bytes of commands held here

struct FlowLimits {
    int tasks = kMaxQueued;
    int scripts = kMaxScripts;
    std::size_t readAhead = kMaxReadAhead;
};

class TaskFlow {
public:
    using Limits = FlowLimits;
    // What one held command is charged besides its text: the task and its place in the queue.
    static constexpr std::size_t kTaskCost = 64;

    using Post = std::function<void()>;

    explicit TaskFlow(Post post, Limits limits = {});
    TaskFlow(const TaskFlow&) = delete;
    TaskFlow& operator=(const TaskFlow&) = delete;

    // Main thread. Before the reader starts: tasks are taken from now on.
    void open();
    // Main thread. The window has gone: nothing is queued or posted any more, what is held is
    // dropped, and a reader waiting for room gives up.
    void shutDown();
    // Main thread: the window is open (between open() and shutDown()).
    bool live() const { return live_; }

    // Reader thread. Queues a Focus, Navigate or Eval action behind every earlier one. Waits only
    // while kMaxReadAhead bytes are held. False when the flow is shut or finished: nothing queued.
    bool push(Action action);
    // Reader thread. The host's close or the end of its input: drops what is held and queues a
    // Close for the main thread, once. No-op when shut.
    void finish();

    // Main thread, once for each Post call: the next action, in the order pushed; nothing once
    // the flow is shut (a Post may be pending when the window goes).
    std::optional<Action> take();
    // Main thread: an Eval taken from here has finished in the engine (or never reached it).
    void scriptDone();

    // A snapshot for tests.
    struct Counts {
        int queued;             // posted and not yet taken
        int scripts;            // Evals posted or in the engine, not yet finished
        std::size_t held;       // commands held here
        std::size_t heldBytes;  // what they are charged against kMaxReadAhead
        bool readerWaiting;     // the reader is waiting in push() for read-ahead room
    };
    Counts counts() const;

private:
    static std::size_t cost(const Action& a) { return kTaskCost + a.text.size(); }
    bool fits(const Action& a) const;
    void handOver();  // posts held commands while both bounds allow; lock held

    const Post post_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable room_;  // what is held fell to half of kMaxReadAhead, or shut
    // Everything pushed and not yet taken: the first queued_ are posted, the rest are held.
    std::deque<Action> actions_;
    int queued_ = 0;
    int scripts_ = 0;
    std::size_t heldBytes_ = 0;
    bool live_ = false;  // written on the main thread, under mutex_
    bool finished_ = false;
    bool readerWaiting_ = false;
};

// The reader thread's loop: each line of `reader` decided (decideCommand) and pushed, in order,
// until the host's close or the end of its input, which finish the flow. Returns then, or as
// soon as the flow is shut.
void commandLoop(LineReader& reader, TaskFlow& flow);

}  // namespace hxv
