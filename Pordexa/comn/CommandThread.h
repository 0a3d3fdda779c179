#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "Command.h"
#include "Event.h"
#include "Thread.h"

namespace comn {

/// A thread that runs posted commands one by one, in the order of posting, and
/// otherwise idles on a manual-reset event that a post or a stop signals.
///
/// Concurrency: post, clearCommands and waitForCommand may be called from any thread,
/// also from within handleCommand or onIdle; the queue lock (a plain mutex: nothing
/// is called while it is held) is never held while handleCommand or onIdle run.
/// handleCommand and onIdle run on the command thread only. stop may be called from
/// the thread itself (from handleCommand): it then only asks the loop to end.
class CommandThread : public Thread {
public:
    /// Idle wait of the default onIdle, after which the loop looks again.
    static constexpr uint32_t kIdleWaitMs = 10000;

    CommandThread() = default;

    /// Stops the thread if a subclass left it running, and drops queued commands.
    ~CommandThread() override;

    /// Appends a copy of command to the queue and signals the event. Any thread;
    /// takes the queue lock.
    void post(const Command& command);

    /// Posts a command of that type without arguments.
    void post(int32_t type);

    /// Thread::stop, then drops every queued command (also when no thread runs), so
    /// a restarted thread begins with an empty queue.
    void stop();

    /// Drops every queued command without handling it. Any thread; takes the queue
    /// lock.
    void clearCommands();

    /// Waits up to ms milliseconds (Event::kInfinite: without limit) for the event;
    /// when it was signalled, resets it and returns true, else false. Meant for the
    /// command thread (a subclass's onIdle).
    bool waitForCommand(uint32_t ms);

    /// Takes one command and handles it on the calling thread: true when a command
    /// other than kQuit was handled; kQuit asks the loop to end and gives false, as
    /// does an empty queue.
    bool processOneCommand();

    /// Signals the event so that an idle wait returns at once.
    void interrupt() override;

protected:
    /// Executes one command, on the command thread.
    virtual void handleCommand(const Command& command) = 0;

    /// Called by the loop whenever the queue was found empty. The default waits up to
    /// kIdleWaitMs for the event and resets it.
    virtual void onIdle();

    /// Moves the front command into out: true, or false when the queue is empty.
    /// Takes the queue lock.
    bool fetchCommand(Command& out);

    int run() override;

private:
    std::mutex m_queueMutex;
    Event m_wakeUp;
    std::deque<Command> m_commands;
};

}  // namespace comn
