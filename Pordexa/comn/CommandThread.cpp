/*
 * Posting queues a command under a mutex and signals an event. The run loop pops one command at a
 * time and hands it to handleCommand with the lock released, and it calls onIdle when the queue is
 * empty. kQuit ends the loop through requestStop.
 */
#include "CommandThread.h"

#include <utility>

namespace comn {

CommandThread::~CommandThread() { stop(); }

void CommandThread::post(const Command& command) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_commands.push_back(command);
    }
    // The event is set only after the command is queued, so a waiter woken by it finds the
    // command.
    m_wakeUp.set();
}

void CommandThread::post(int32_t type) { post(Command(type)); }

void CommandThread::stop() {
    Thread::stop();
    // Runs even when no thread was started, so the queue is emptied for a later start.
    clearCommands();
}

void CommandThread::clearCommands() {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_commands.clear();
}

bool CommandThread::waitForCommand(uint32_t ms) { return m_wakeUp.waitAndReset(ms); }

bool CommandThread::processOneCommand() {
    Command command(0);
    if (!fetchCommand(command)) {
        return false;
    }
    if (command.type() == Command::kQuit) {
        requestStop();
        return false;
    }
    handleCommand(command);
    return true;
}

void CommandThread::interrupt() { m_wakeUp.set(); }

void CommandThread::onIdle() { waitForCommand(kIdleWaitMs); }

bool CommandThread::fetchCommand(Command& out) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_commands.empty()) {
        return false;
    }
    out = std::move(m_commands.front());
    m_commands.pop_front();
    return true;
}

int CommandThread::run() {
    while (!isStopRequested()) {
        Command command(0);
        if (fetchCommand(command)) {
            if (command.type() != Command::kQuit) {
                handleCommand(command);
                continue;  // work a burst off back to back, without idling
            }
            // After requestStop the loop still calls onIdle once before it checks isStopRequested
            // again.
            requestStop();
        }
        onIdle();
    }
    return 0;
}

}  // namespace comn
