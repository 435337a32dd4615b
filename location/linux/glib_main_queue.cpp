// The main queue on GLib's default main context. The host's main thread (the process's initial
// thread) runs a GLib main loop; our tasks run there one at a time, in the order queued.
//
// FIFO is kept by one locked deque drained by one idle source, not by GLib's ordering of separate
// sources. Delayed tasks wait in GLib timeouts and then join the same deque.
#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "platform.hpp"

namespace hx {

namespace {

class GlibMainQueue final : public MainQueue {
public:
    bool isMainThread() const override { return gettid() == getpid(); }

    void sync(Task task) override {
        if (isMainThread()) {  // waiting here would stall the very thread that has to run it
            task();
            return;
        }
        struct Done {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::exception_ptr error;
        } done;
        async([&done, &task] {
            std::exception_ptr error;
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(done.m);
            done.error = error;
            done.done = true;
            done.cv.notify_one();
        });
        std::unique_lock lock(done.m);
        done.cv.wait(lock, [&done] { return done.done; });
        if (done.error) std::rethrow_exception(done.error);
    }

    void async(Task task) override {
        std::lock_guard lock(m_);
        tasks_.push_back(std::move(task));
        if (drainScheduled_) return;
        drainScheduled_ = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &GlibMainQueue::drain, this, nullptr);
        g_source_attach(source, nullptr);  // the default context; wakes it from any thread
        g_source_unref(source);
    }

    void after(int64_t delayNs, Task task) override {
        // Rounded up to whole milliseconds; GLib's interval is a guint (about 49 days).
        int64_t ms = delayNs <= 0 ? 0 : (delayNs - 1) / 1'000'000 + 1;
        if (ms > std::numeric_limits<guint>::max()) ms = std::numeric_limits<guint>::max();
        auto* pending = new Pending{this, std::move(task)};
        GSource* source = g_timeout_source_new(static_cast<guint>(ms));
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &GlibMainQueue::due, pending, &GlibMainQueue::freePending);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

private:
    struct Pending {
        GlibMainQueue* queue;
        Task task;
    };

    static gboolean due(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        pending->queue->async(std::move(pending->task));
        return G_SOURCE_REMOVE;
    }
    static void freePending(gpointer data) { delete static_cast<Pending*>(data); }

    // One task per dispatch, so the host's own sources get their turn between our tasks.
    static gboolean drain(gpointer data) {
        auto* self = static_cast<GlibMainQueue*>(data);
        Task task;
        {
            std::lock_guard lock(self->m_);
            if (self->tasks_.empty()) {
                self->drainScheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self->tasks_.front());
            self->tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Tasks answer the host through callbacks; an exception has nobody to go to.
        }
        std::lock_guard lock(self->m_);
        if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
        self->drainScheduled_ = false;
        return G_SOURCE_REMOVE;
    }

    std::mutex m_;
    std::deque<Task> tasks_;
    bool drainScheduled_ = false;
};

}  // namespace

MainQueue& platform::mainQueue() {
    // Never destroyed: GLib sources may still point at it while the process exits.
    static GlibMainQueue* const queue = new GlibMainQueue;
    return *queue;
}

}  // namespace hx
