// A main queue for unit tests: a virtual clock, no threads, no sleeping. Tasks run only when the
// test says so, in the order queued; delayed tasks join the queue when the clock reaches them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "platform.hpp"

namespace hx::test {

class FakeQueue final : public MainQueue {
public:
    bool isMainThread() const override { return onMainThread; }
    // Stands for "the main thread ran it and the caller waited": counted, then run in place.
    void sync(Task task) override {
        ++syncCalls;
        task();
    }
    void async(Task task) override { ready_.push_back(std::move(task)); }
    void after(int64_t delayNs, Task task) override {
        delays.push_back(delayNs);
        timers_.emplace(std::pair{nowNs + delayNs, seq_++}, std::move(task));
    }

    // Runs queued tasks, including those they queue, until none is left.
    void runReady() {
        while (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            task();
        }
    }
    // Moves the clock forward, handing each timer to the queue at its due time.
    void advance(int64_t ns) {
        const int64_t target = nowNs + ns;
        runReady();
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            auto node = timers_.extract(timers_.begin());
            nowNs = node.key().first;
            ready_.push_back(std::move(node.mapped()));
            runReady();
        }
        nowNs = target;
    }
    // Epoch seconds on the virtual clock (any fixed origin works).
    double seconds() const { return 1.7e9 + static_cast<double>(nowNs) / 1e9; }

    size_t pendingTimers() const { return timers_.size(); }
    size_t readyTasks() const { return ready_.size(); }

    bool onMainThread = true;
    int syncCalls = 0;
    int64_t nowNs = 0;
    std::deque<int64_t> delays;  // every delay handed to after(), in order

private:
    std::deque<Task> ready_;
    std::multimap<std::pair<int64_t, uint64_t>, Task> timers_;
    uint64_t seq_ = 0;
};

}  // namespace hx::test
