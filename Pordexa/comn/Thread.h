#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace comn {

/// Base of every worker thread: owns one platform thread, a stop flag and the hooks
/// that a subclass overrides. The body (run) ends when it sees the stop flag or on its
/// own; afterwards the object counts as not running and may be started again.
///
/// Concurrency: start and stop are meant for the owner's thread and are serialised by
/// a control mutex; isRunning and interrupt may be called from any thread. The body
/// may call stop on its own object: that only asks it to end (stop flag and
/// interrupt) and returns at once, so the thread ends by itself instead of joining
/// itself. A subclass whose body waits on something must override interrupt to wake
/// it, and must stop the thread in its own destructor, while its members still exist.
class Thread {
public:
    Thread() = default;

    /// When the thread still runs (a subclass forgot to stop it) this sets the stop
    /// flag and joins it: only a body that looks at the stop flag ends then, since
    /// the subclass's interrupt is gone. Joining is chosen over detaching because a
    /// detached body would go on using a freed object. A thread whose body already
    /// ended is joined at once. Called on the thread itself (the body destroys its
    /// own object), the thread is detached and the rest of the body must not touch
    /// the object; the exit hook is then skipped.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Starts the thread unless it runs already (no second thread is made; true).
    /// Clears the stop flag first. Returns false when the system could not create the
    /// thread. Takes the control mutex.
    bool start();

    /// Sets the stop flag, calls interrupt and waits without time-out until the body
    /// has ended; does nothing when no thread was started. Called from the thread
    /// itself it returns at once without waiting. Concurrent stops all return after
    /// the body ended. Takes the control mutex (not on the thread itself).
    void stop();

    /// True from a successful start until the body and its exit hook have ended.
    bool isRunning() const;

    /// True when the caller runs on this object's thread (its body or hooks). Any thread.
    bool isCurrentThread() const;

    /// Wakes the body out of whatever it waits on; called by stop after the stop flag
    /// is set. The default does nothing. Any thread; must not block.
    virtual void interrupt();

protected:
    /// The body, on the new thread. Its result is the thread's exit code.
    virtual int run() = 0;

    /// Called on the new thread before the body; false skips the body. Default true.
    virtual bool onStart();

    /// Called on the thread after the body (also when onStart returned false).
    virtual void onExit();

    /// True once a stop was asked for; the body reads it to know when to end.
    bool isStopRequested() const;

    /// Asks the body to end without waiting for it: sets the stop flag, then calls
    /// interrupt. Any thread, the body's own included.
    void requestStop();

private:
    static void threadProc(Thread* self);
    void runHooks();

    std::mutex m_controlMutex;  // serialises start, stop and the destructor's join
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace comn
