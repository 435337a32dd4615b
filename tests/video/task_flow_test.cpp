// The hand-over of commands to the main thread, with the main thread played by the test: each
// Post is counted, and the test makes the take() calls it stands for when it chooses. Scripts
// "in the engine" finish only when the test says so, which is how a page that cannot run them
// is played. The reader runs on a real thread where it may wait; every wait of the test on it has
// a deadline that only catches a hang.
#include "task_flow.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "line_reader.hpp"

namespace {

using hxv::Action;
using hxv::TaskFlow;
using namespace std::chrono_literals;

constexpr auto kHang = 10s;

Action focus() { return {Action::Focus, {}}; }
Action eval(int i) { return {Action::Eval, "s" + std::to_string(i)}; }
Action nav(int i) { return {Action::Navigate, "u" + std::to_string(i)}; }

// Waits until `pred` holds; false after kHang.
bool eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string describe(const TaskFlow::Counts& c) {
    return "queued " + std::to_string(c.queued) + ", scripts " + std::to_string(c.scripts) + ", held " +
           std::to_string(c.held) + " (" + std::to_string(c.heldBytes) + " bytes), reader " +
           (c.readerWaiting ? "waiting" : "not waiting");
}

class Flow : public testing::Test {
protected:
    void start(TaskFlow::Limits limits = {}) {
        flow = std::make_unique<TaskFlow>([this] { ++posts; }, limits);
        flow->open();
    }
    void TearDown() override {
        if (flow) flow->shutDown();  // releases a reader still waiting, whatever failed
        if (!reader.joinable()) return;
        if (eventually([this] { return done(); })) {
            reader.join();
        } else {
            // A reader that shutDown cannot wake: leave it, and the flow it waits on, behind
            // rather than hang the test program.
            ADD_FAILURE() << "the reader still waits after shutDown";
            reader.detach();
            (void)flow.release();
        }
    }

    // The main thread runs one posted take(); false when no Post is pending.
    bool runOne() {
        if (taken == posts.load()) return false;
        ++taken;
        if (std::optional<Action> a = flow->take()) {
            if (a->kind == Action::Eval) ++inEngine;
            ran.push_back(std::move(*a));
        }
        return true;
    }
    int runAll() {
        int n = 0;
        while (runOne()) ++n;
        return n;
    }
    int pending() const { return posts.load() - taken; }
    // The engine finishes `n` of the scripts it holds.
    void finishScripts(int n) {
        for (int i = 0; i < n; ++i) {
            --inEngine;
            flow->scriptDone();
        }
    }
    void pushOnReader(Action a) {
        reader = std::thread([this, a = std::move(a)]() mutable { readerResult = flow->push(std::move(a)); });
    }
    bool readerWaiting() const { return flow->counts().readerWaiting; }
    // Joins the reader, or fails and leaves it to TearDown.
    bool readerReturns() {
        if (!eventually([this] { return done(); })) return false;
        reader.join();
        return true;
    }
    bool done() const { return readerResult.load() >= 0; }

    std::unique_ptr<TaskFlow> flow;
    std::atomic<int> posts{0};
    int taken = 0;
    int inEngine = 0;
    std::vector<Action> ran;
    std::thread reader;
    std::atomic<int> readerResult{-1};  // what the reader's push returned, -1 until it has
};

// Every action arrives once, text intact, in the order pushed, though both bounds hold some of
// them back on the way.
TEST_F(Flow, OrderAcrossBothBounds) {
    start();
    std::vector<Action> want;
    for (int i = 0; i < 9000; ++i) want.push_back(i % 7 == 0 ? focus() : i % 11 == 0 ? nav(i) : eval(i));
    for (const Action& a : want) ASSERT_TRUE(flow->push(a));
    while (runAll() > 0 || inEngine > 0) finishScripts(inEngine);
    ASSERT_EQ(ran.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(ran[i].kind, want[i].kind) << "action " << i;
        ASSERT_EQ(ran[i].text, want[i].text) << "action " << i;
    }
    EXPECT_EQ(flow->counts().scripts, 0);
}

// At most 1024 tasks wait for the main thread; the next are handed over when it has worked
// them down to half, not one by one.
TEST_F(Flow, TaskBoundAndItsHalf) {
    start();
    for (int i = 0; i < 1500; ++i) flow->push(focus());
    EXPECT_EQ(posts, 1024);
    EXPECT_EQ(flow->counts().held, 476u);
    for (int i = 0; i < 511; ++i) runOne();
    EXPECT_EQ(pending(), 513);
    EXPECT_EQ(posts, 1024) << "handed over before the queue fell to half";
    runOne();
    EXPECT_EQ(pending(), 512 + 476);
    EXPECT_EQ(flow->counts().held, 0u);
    EXPECT_EQ(runAll(), 512 + 476);
}

// At most 4096 scripts are queued or in the engine; the next are handed over when the engine has
// finished half of them, and whatever follows a held script waits behind it.
TEST_F(Flow, ScriptBoundAndItsHalf) {
    start();
    for (int i = 0; i < 4096; ++i) flow->push(eval(i));
    while (runAll() > 0) {}
    EXPECT_EQ(inEngine, 4096);
    flow->push(eval(4096));
    flow->push(focus());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(flow->counts().held, 2u);
    finishScripts(2047);
    EXPECT_EQ(pending(), 0) << "handed over before half the scripts had finished";
    finishScripts(1);
    EXPECT_EQ(pending(), 2);
    runAll();
    ASSERT_EQ(ran.size(), 4098u);
    EXPECT_EQ(ran[4096].text, "s4096");
    EXPECT_EQ(ran.back().kind, Action::Focus);
    EXPECT_EQ(flow->counts().scripts, 2049);
}

// The reader holds at most the read-ahead (plus the one command that crossed it), then waits,
// and reads on only once half of it has been handed over.
TEST_F(Flow, ReadAheadBoundAndItsHalf) {
    const std::size_t each = TaskFlow::kTaskCost;  // a focus is charged only the fixed part
    start({.tasks = 4, .scripts = 4096, .readAhead = 8 * each});
    for (int i = 0; i < 12; ++i) flow->push(focus());
    EXPECT_EQ(pending(), 4);
    EXPECT_EQ(flow->counts().heldBytes, 8 * each);
    pushOnReader(focus());
    ASSERT_TRUE(eventually([this] { return readerWaiting(); })) << "the reader did not wait";
    runOne();
    runOne();  // the queue at half: two handed over, six still held, more than half
    EXPECT_EQ(flow->counts().held, 6u);
    // A reader woken now would go on at once; give it a moment to show (this can only miss).
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(readerWaiting());
    EXPECT_FALSE(done()) << "the reader went on above half";
    runOne();
    runOne();  // four held: half
    ASSERT_TRUE(readerReturns()) << "the reader was not woken at half";
    EXPECT_EQ(readerResult, 1);
    EXPECT_EQ(flow->counts().held, 5u);
    runAll();
    EXPECT_EQ(ran.size(), 13u);
}

// The window goes while the reader waits for room: it gives up, nothing is posted any more, and
// what was posted before is taken as nothing.
TEST_F(Flow, ShutDownWhileTheReaderWaits) {
    start({.tasks = 2, .scripts = 4096, .readAhead = 2 * TaskFlow::kTaskCost});
    for (int i = 0; i < 4; ++i) flow->push(eval(i));
    pushOnReader(eval(4));
    ASSERT_TRUE(eventually([this] { return readerWaiting(); }));
    flow->shutDown();
    ASSERT_TRUE(readerReturns()) << "the reader still waits after the window has gone";
    EXPECT_EQ(readerResult, 0);
    EXPECT_FALSE(flow->push(focus()));
    flow->finish();
    EXPECT_EQ(posts, 2) << "posted after shutDown";
    EXPECT_EQ(runAll(), 2);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(flow->counts().scripts, 0);
    EXPECT_EQ(flow->counts().held, 0u);
}

// The host's close or end of input, with scripts held behind a page that runs none: the close is
// queued at once, with no place in either bound, behind what the main thread already has
// queued; what is held is dropped; and it is queued once.
TEST_F(Flow, FinishOvertakesWhatIsHeld) {
    start();
    for (int i = 0; i < 6000; ++i) flow->push(eval(i));
    EXPECT_EQ(pending(), 1024);
    flow->finish();
    flow->finish();
    EXPECT_EQ(pending(), 1025);
    EXPECT_EQ(flow->counts().held, 0u);
    EXPECT_EQ(flow->counts().heldBytes, 0u);
    EXPECT_FALSE(flow->push(focus()));
    runAll();
    ASSERT_EQ(ran.size(), 1025u);
    EXPECT_EQ(ran[1023].text, "s1023");
    EXPECT_EQ(ran.back().kind, Action::Close);
    finishScripts(inEngine);
    EXPECT_EQ(pending(), 0);
}

// The command loop over a socket the test writes to, as the host writes to the program's input.
class Loop : public Flow {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        Flow::TearDown();
        ::close(fds[0]);  // a writer blocked on a full socket gets EPIPE
        if (writer.joinable()) writer.join();
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void runLoop() {
        reader = std::thread([this] {
            hxv::LineReader lines(fds[0]);
            hxv::commandLoop(lines, *flow);
            readerResult = 1;
        });
    }
    // Writes `data` (then `more` until it returns nothing) on a thread, then ends the input if
    // asked to.
    void write(std::string data, std::function<std::string()> more = {}, bool endInput = false) {
        writer = std::thread([this, data = std::move(data), more = std::move(more), endInput] {
            std::string chunk = data;
            while (!chunk.empty()) {
                for (std::size_t at = 0; at < chunk.size();) {
                    const ssize_t n = ::send(fds[1], chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    at += static_cast<std::size_t>(n);
                }
                chunk = more ? more() : std::string();
            }
            if (endInput) ::shutdown(fds[1], SHUT_WR);
        });
    }
    static std::string volume(int i) { return R"({"cmd":"volume","v":)" + std::to_string(i % 101) + "}"; }
    static std::string volumes(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += volume(i) + "\n";
        return s;
    }
    void endBehindAPageThatRunsNoScript(bool endOfInput);

    int fds[2] = {-1, -1};
    std::thread writer;
};

// A page that runs no script (an alert, a script that never returns) and 8,000 volume commands
// before the host's end: the reader used to wait for script room in front of them and never
// read it.
void Loop::endBehindAPageThatRunsNoScript(bool endOfInput) {
    start();
    std::string input = volumes(8000);
    if (!endOfInput) input += R"({"cmd":"close"})" "\n" R"({"cmd":"play"})" "\n";
    write(input, {}, endOfInput);
    runLoop();
    // The main thread keeps handing scripts to the engine, which finishes none.
    ASSERT_TRUE(eventually([this] {
        runAll();
        return done();
    })) << "the reader never saw the end";
    runAll();
    // Some of the first scripts (as many as had room when the end came), in order, then the
    // close, once: what was held is dropped.
    ASSERT_GE(ran.size(), 2u);
    ASSERT_LE(ran.size(), 4097u);
    EXPECT_EQ(ran.back().kind, Action::Close);
    for (std::size_t i = 0; i + 1 < ran.size(); ++i)
        ASSERT_EQ(ran[i].text, hxv::decideCommand(volume(static_cast<int>(i))).text) << "script " << i;
    EXPECT_EQ(flow->counts().held, 0u);
    EXPECT_EQ(pending(), 0);
}

TEST_F(Loop, CloseBehindAPageThatRunsNoScript) { endBehindAPageThatRunsNoScript(false); }
TEST_F(Loop, EndOfInputBehindAPageThatRunsNoScript) { endBehindAPageThatRunsNoScript(true); }

// A host that writes forever to a page that runs no script: the reader holds no more than the
// read-ahead, then stops reading and waits (the rest stays in the socket).
TEST_F(Loop, ReadAheadHoldsAgainstAnEndlessHost) {
    start();
    const std::string block = volumes(1000);
    write(block, [&block] { return block; });
    runLoop();
    const std::size_t limit = TaskFlow::Limits{}.readAhead;
    // Once the engine holds all the scripts it may, the main thread has nothing left to do, and
    // the reader must come to a stop holding more than half the read-ahead (it stops when it is
    // full, and reads on only when it has fallen to half).
    ASSERT_TRUE(eventually([this, limit] {
        runAll();
        const TaskFlow::Counts c = flow->counts();
        return c.scripts == 4096 && pending() == 0 && c.readerWaiting && c.heldBytes > limit / 2;
    })) << "the reader never stopped reading: " << describe(flow->counts()) << ", pending " << pending();
    const std::size_t oneScript = TaskFlow::kTaskCost + hxv::decideCommand(volume(100)).text.size();
    EXPECT_LE(flow->counts().heldBytes, limit + oneScript);
    EXPECT_FALSE(done());
}

}  // namespace
