#include "Thread.h"

#include <system_error>

namespace comn {

namespace {

// The Thread object whose body runs on this thread; cleared when that object is
// destroyed from its own body, so that the entry no longer touches it.
thread_local Thread* t_currentThread = nullptr;

}  // namespace

Thread::~Thread() {
    if (isCurrentThread()) {
        t_currentThread = nullptr;
        m_thread.detach();
        return;
    }
    stop();
}

bool Thread::start() {
    if (isCurrentThread()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_running.load()) {
        return true;
    }
    if (m_thread.joinable()) {
        m_thread.join();  // the previous body ended on its own and is only leaving
    }
    m_stopRequested.store(false);
    m_running.store(true);
    try {
        m_thread = std::thread(&Thread::threadProc, this);
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    return true;
}

void Thread::stop() {
    if (isCurrentThread()) {
        requestStop();
        return;
    }
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_thread.joinable()) {
        return;
    }
    requestStop();
    m_thread.join();
}

bool Thread::isRunning() const { return m_running.load(); }

void Thread::interrupt() {}

bool Thread::onStart() { return true; }

void Thread::onExit() {}

bool Thread::isStopRequested() const { return m_stopRequested.load(); }

void Thread::requestStop() {
    m_stopRequested.exchange(true);
    interrupt();
}

void Thread::threadProc(Thread* self) {
    t_currentThread = self;
    if (!self->isStopRequested()) {
        self->runHooks();
    }
    if (t_currentThread == self) {
        self->m_running.store(false);
    }
    t_currentThread = nullptr;
}

void Thread::runHooks() {
    try {
        if (onStart()) {
            run();
        }
    } catch (...) {
        // Nothing may escape a thread; the body has ended either way.
    }
    if (t_currentThread != this) {
        return;  // the body destroyed its own object
    }
    try {
        onExit();
    } catch (...) {
    }
}

bool Thread::isCurrentThread() const { return t_currentThread == this; }

}  // namespace comn
