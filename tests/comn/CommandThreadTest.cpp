/*
 * Exercises comn::CommandThread through a subclass that records each handled command type and the
 * id of the thread that handled it. The subclass guards both under a mutex and signals a condition
 * variable, so the test thread can wait for a count with a ten-second limit. An optional action
 * per type runs before recording, which lets tests make handlers post or stop. The tests cover
 * queuing before start, the quit command, stop clearing the queue, re-entrant posts and stops,
 * ordering across many posters, processOneCommand on the caller's thread, the post event and
 * Command's argument access.
 */
#include "CommandThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A bounded wait lets a hung command thread fail the test instead of stalling it.
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Records the types of the commands it handles; an action per type may run first.
class RecordingCommandThread : public comn::CommandThread {
public:
    using Action = std::function<void(RecordingCommandThread&, const comn::Command&)>;

    // Stopping here ends the command thread before this class's members are destroyed. Otherwise a
    // handler could still lock m_mutex or append to the vectors while the base destructor runs.
    ~RecordingCommandThread() override { stop(); }

    // Actions must be registered before start, because handleCommand reads the map on the command
    // thread without the lock.
    void onType(int32_t type, Action action) { m_actions[type] = std::move(action); }

    bool waitForHandled(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate compares the recorded count, and a timeout returns false.
        return m_changed.wait_for(lock, kWaitLimit, [&] { return m_handled.size() >= count; });
    }

    bool waitUntilExited() { return m_exited.waitAndReset(10000); }

    std::vector<int32_t> handled() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handled;
    }

    // Returns true when no recorded handler ran on the given thread.
    bool allHandledOffThread(std::thread::id other) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto id : m_handlerThreads) {
            if (id == other) {
                return false;
            }
        }
        return true;
    }

    using comn::CommandThread::isStopRequested;

protected:
    // The action runs before the lock is taken, so an action that posts or stops does not hold
    // m_mutex. The type is recorded only after the action returns.
    void handleCommand(const comn::Command& command) override {
        auto action = m_actions.find(command.type());
        if (action != m_actions.end()) {
            action->second(*this, command);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handled.push_back(command.type());
        m_handlerThreads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }

    // Sets the event that waitUntilExited waits on, once the loop has ended.
    void onExit() override { m_exited.set(); }

private:
    std::map<int32_t, Action> m_actions;  // set before start only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int32_t> m_handled;
    std::vector<std::thread::id> m_handlerThreads;
    comn::Event m_exited;
};

TEST(CommandThread, CommandsPostedBeforeTheStartAreHandledInOrderOnTheCommandThread) {
    RecordingCommandThread thread;
    for (int32_t type = 1; type <= 5; ++type) {
        thread.post(type);
    }
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForHandled(5));

    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(thread.allHandledOffThread(std::this_thread::get_id()));
}

TEST(CommandThread, AQuitCommandEndsTheLoopAfterTheCommandsAheadAndKeepsThoseBehind) {
    RecordingCommandThread thread;
    thread.post(1);
    thread.post(2);
    thread.post(comn::Command::kQuit);
    thread.post(3);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilExited());
    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{1, 2}));

    // Without a stop in between, the command behind the quit is still queued.
    EXPECT_TRUE(thread.processOneCommand());
    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(CommandThread, StopDropsQueuedCommandsEvenWhenNeverStartedSoARestartBeginsEmpty) {
    RecordingCommandThread thread;
    thread.post(1);
    thread.post(2);
    // Stopping a thread that was never started still empties its queue, so only command 7 is seen
    // after the restart.
    thread.stop();

    ASSERT_TRUE(thread.start());
    thread.post(7);
    ASSERT_TRUE(thread.waitForHandled(1));
    thread.stop();

    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{7}));
}

TEST(CommandThread, AHandlerMayPostFurtherCommandsToItsOwnThread) {
    RecordingCommandThread thread;
    // Commands posted from inside a handler queue behind the current one, so the order is 1, 2, 3.
    thread.onType(1, [](RecordingCommandThread& self, const comn::Command&) {
        self.post(2);
        self.post(3);
    });
    ASSERT_TRUE(thread.start());
    thread.post(1);
    ASSERT_TRUE(thread.waitForHandled(3));

    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(CommandThread, AHandlerThatStopsItsOwnThreadEndsTheLoopWithoutDeadlock) {
    RecordingCommandThread thread;
    // A stop called on the command thread must end the loop without waiting for itself. Command 2
    // is then never handled, and the later stop from the test thread returns with the thread no
    // longer running.
    thread.onType(1, [](RecordingCommandThread& self, const comn::Command&) { self.stop(); });
    thread.post(1);
    thread.post(2);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilExited());

    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.handled(), (std::vector<int32_t>{1}));
}

TEST(CommandThread, CommandsFromManyPostersAreAllHandledEachInItsPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 200;
    RecordingCommandThread thread;
    ASSERT_TRUE(thread.start());
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&thread, poster] {
            for (int i = 0; i < kPerPoster; ++i) {
                // Each type encodes poster * 1000 + i. Because i stays below 1000, poster 3
                // sending its 17th command gives 3017, and 3017 / 1000 and 3017 % 1000 recover 3
                // and 17.
                thread.post(poster * 1000 + i);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(thread.waitForHandled(kPosters * kPerPoster));

    std::vector<int> next(kPosters, 0);
    for (int32_t type : thread.handled()) {
        int poster = type / 1000;
        // Each poster's indices must arrive as 0, 1, 2 and so on. Interleaving between different
        // posters is allowed.
        ASSERT_EQ(type % 1000, next[poster]++) << "poster " << poster;
    }
}

TEST(CommandThread, ProcessOneCommandHandlesTheFrontCommandOrReportsQuitAndEmpty) {
    struct Case {
        const char* what;
        std::vector<int32_t> queued;
        bool result;
        std::vector<int32_t> handled;
        bool stopRequested;
    };
    // A quit at the front returns false, handles nothing and sets the stop request, leaving the
    // command behind it queued.
    const Case cases[] = {
        {"empty queue", {}, false, {}, false},
        {"plain command", {5, 6}, true, {5}, false},
        {"quit command", {comn::Command::kQuit, 6}, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCommandThread thread;
        for (int32_t type : c.queued) {
            thread.post(type);
        }
        EXPECT_EQ(thread.processOneCommand(), c.result);
        EXPECT_EQ(thread.handled(), c.handled);
        EXPECT_EQ(thread.isStopRequested(), c.stopRequested);
    }
}

TEST(CommandThread, APostSignalsTheEventUntilOneWaitResetsIt) {
    RecordingCommandThread thread;
    // A zero wait returns at once. One post makes the next wait true, and that wait resets the
    // event even though command 1 is still queued.
    EXPECT_FALSE(thread.waitForCommand(0));
    thread.post(1);
    EXPECT_TRUE(thread.waitForCommand(0));
    EXPECT_FALSE(thread.waitForCommand(0));
}

TEST(Command, ArgumentsBeyondTheCountAreTheSharedEmptyVariant) {
    const comn::Command none(3);
    // The value 1 << 40 needs 64 bits, so reading it back checks that nothing is truncated.
    const comn::Command one(4, comn::Variant(int64_t{1} << 40));
    const comn::Command two(5, comn::Variant(7), comn::Variant("text"));

    EXPECT_EQ(none.argCount(), 0);
    EXPECT_EQ(one.argCount(), 1);
    EXPECT_EQ(one.arg(0).toInt64(), int64_t{1} << 40);
    EXPECT_EQ(two.type(), 5);
    EXPECT_EQ(two.argCount(), 2);
    EXPECT_EQ(two.arg(0).toInt(), 7);
    EXPECT_EQ(two.arg(1).toString(), "text");

    // Negative indexes and indexes at or past the count all return one shared empty Variant, with
    // kind kInt, value 0 and empty text. The address comparison with none.arg(0) proves it is the
    // same object.
    for (int32_t index : {-1, 2, 3, 4, 100}) {
        SCOPED_TRACE(index);
        const comn::Variant& empty = two.arg(index);
        EXPECT_EQ(empty.kind(), comn::Variant::kInt);
        EXPECT_EQ(empty.toInt64(), 0);
        EXPECT_EQ(empty.toString(), "");
        EXPECT_EQ(&empty, &none.arg(0));
    }
}

}  // namespace
