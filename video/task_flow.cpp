/*
 * Moves host commands from the reader thread to the main thread through one deque under one lock:
 * its first queued_ entries are posted, and the rest are held. When a bound falls to half, take()
 * and scriptDone() call handOver(), which posts held commands in order and wakes a waiting reader.
 */
#include "task_flow.hpp"

#include <string>
#include <utility>

#include "line_reader.hpp"

namespace hxv {

TaskFlow::TaskFlow(Post post, Limits limits) : post_(std::move(post)), limits_(limits) {}

void TaskFlow::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    live_ = true;
}

void TaskFlow::shutDown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_ = false;
        // Posted actions stay until their take(), which counts them off and returns nothing.
        actions_.resize(static_cast<std::size_t>(queued_));
        // The dropped commands are no longer charged, and the notify below lets a reader blocked
        // in push() return false.
        heldBytes_ = 0;
    }
    room_.notify_all();
}

bool TaskFlow::fits(const Action& a) const {
    return queued_ < limits_.tasks && (a.kind != Action::Eval || scripts_ < limits_.scripts);
}

bool TaskFlow::push(Action action) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until handOver() brings the held bytes down to half, or until shutDown() runs.
    if (heldBytes_ >= limits_.readAhead && live_ && !finished_) {
        readerWaiting_ = true;
        room_.wait(lock, [this] { return heldBytes_ <= limits_.readAhead / 2 || !live_; });
        readerWaiting_ = false;
    }
    if (!live_ || finished_) return false;
    // A command may pass straight through only when none are held, which keeps the pushed order.
    const bool nothingHeld = actions_.size() == static_cast<std::size_t>(queued_);
    if (nothingHeld && fits(action)) {
        if (action.kind == Action::Eval) ++scripts_;
        ++queued_;
        actions_.push_back(std::move(action));
        post_();
    } else {
        // Held until a bound falls to half (take, scriptDone): a bound is full whenever
        // anything is held, so that moment comes.
        heldBytes_ += cost(action);
        actions_.push_back(std::move(action));
    }
    return true;
}

void TaskFlow::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!live_ || finished_) return;
    finished_ = true;
    // Posted commands stay, so the Close is taken after them and needs room in neither bound.
    actions_.resize(static_cast<std::size_t>(queued_));
    heldBytes_ = 0;
    actions_.push_back(Action{Action::Close, {}});
    ++queued_;
    post_();
}

void TaskFlow::handOver() {
    const std::size_t before = heldBytes_;
    while (actions_.size() > static_cast<std::size_t>(queued_)) {
        Action& next = actions_[static_cast<std::size_t>(queued_)];
        // Stops at the first command that does not fit, so a held Eval also holds back whatever
        // follows it.
        if (!fits(next)) break;
        if (next.kind == Action::Eval) ++scripts_;
        heldBytes_ -= cost(next);
        ++queued_;
        post_();
    }
    const std::size_t half = limits_.readAhead / 2;
    // Wakes the reader only when this call crosses half: with readAhead at 1 MiB, a drop from
    // 600,000 to 500,000 bytes wakes it.
    if (before > half && heldBytes_ <= half) room_.notify_one();
}

std::optional<Action> TaskFlow::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_ == 0) return std::nullopt;  // not from a Post of ours
    Action action = std::move(actions_.front());
    actions_.pop_front();
    // Testing for equality runs handOver() once per crossing: with tasks at 1024, it runs as
    // queued_ drops from 513 to 512.
    if (--queued_ == limits_.tasks / 2 && live_) handOver();
    if (!live_) {
        // The Eval is not returned, so no scriptDone() follows for it, and its count is released
        // here.
        if (action.kind == Action::Eval) --scripts_;
        return std::nullopt;
    }
    return action;
}

void TaskFlow::scriptDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--scripts_ == limits_.scripts / 2 && live_) handOver();
}

TaskFlow::Counts TaskFlow::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {queued_, scripts_, actions_.size() - static_cast<std::size_t>(queued_), heldBytes_,
            readerWaiting_};
}

void commandLoop(LineReader& reader, TaskFlow& flow) {
    std::string line;
    while (reader.next(line)) {
        Action action = decideCommand(line);
        // finish() queues the Close after dropping what is held; a failed push() means the flow is
        // shut, so finish() is skipped.
        if (action.kind == Action::Close) break;
        if (action.kind != Action::None && !flow.push(std::move(action))) return;
    }
    flow.finish();
}

}  // namespace hxv
