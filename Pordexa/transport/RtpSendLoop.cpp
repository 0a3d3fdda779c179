/*
 * One shared pacing thread. wake marks a sender due; run waits until something is due and at least
 * kRound has passed since the last round; runRound then calls each due sender without the lock and
 * marks again those with more queued. senders holds the added ones, due holds the next round, and
 * current holds the one being called, which remove waits on.
 */
#include "RtpSendLoop.h"

#include <algorithm>

namespace av {

std::shared_ptr<RtpSendLoop> RtpSendLoop::shared() {
    static std::mutex guard;
    // A weak reference, so the loop ends with its last holder and a later call starts a new one.
    static std::weak_ptr<RtpSendLoop> running;
    std::lock_guard<std::mutex> held(guard);
    std::shared_ptr<RtpSendLoop> loop = running.lock();
    if (!loop) {
        loop = std::make_shared<RtpSendLoop>();
        if (!loop->start()) {
            // A failed start leaves nothing stored, so the next call tries again.
            return nullptr;
        }
        running = loop;
    }
    return loop;
}

RtpSendLoop::~RtpSendLoop() { stop(); }

void RtpSendLoop::add(RtpPacedSender* sender) {
    std::lock_guard<std::mutex> held(lock);
    senders.emplace(sender, Entry());
}

void RtpSendLoop::remove(RtpPacedSender* sender) {
    std::unique_lock<std::mutex> held(lock);
    senders.erase(sender);
    due.erase(std::remove(due.begin(), due.end(), sender), due.end());
    // On the loop's own thread, from inside sendQueued, this wait would never end.
    if (!isCurrentThread()) {
        senderDone.wait(held, [this, sender] { return current != sender; });
    }
}

void RtpSendLoop::wake(RtpPacedSender* sender) {
    std::lock_guard<std::mutex> held(lock);
    const auto found = senders.find(sender);
    if (found == senders.end()) {
        return;
    }
    markDue(sender, found->second);
    // A loop between two rounds comes back at its next round anyway.
    if (idle) {
        changed.notify_one();
    }
}

uint64_t RtpSendLoop::rounds() const {
    std::lock_guard<std::mutex> held(lock);
    return roundCount;
}

void RtpSendLoop::interrupt() {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
    changed.notify_all();
}

int RtpSendLoop::run() {
    try {
        std::unique_lock<std::mutex> held(lock);
        Clock::time_point nextRound = Clock::now();
        while (!stopping) {
            if (due.empty()) {
                idle = true;
                changed.wait(held, [this] { return stopping || !due.empty(); });
                idle = false;
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (now < nextRound) {
                // Only stopping ends this wait early, so a wake inside the round gap waits for
                // nextRound.
                changed.wait_until(held, nextRound, [this] { return stopping; });
                continue;
            }
            nextRound = now + kRound;
            runRound(held);
        }
    } catch (...) {
        // Only memory can run out here; the loop ends and its senders send no more.
    }
    return 0;
}

void RtpSendLoop::runRound(std::unique_lock<std::mutex>& held) {
    ++roundCount;
    // Wakes during the round fill a fresh due list for the next round.
    serving.swap(due);
    for (RtpPacedSender* sender : serving) {
        auto found = senders.find(sender);
        if (found == senders.end()) {
            continue;  // removed since it was woken
        }
        // Cleared before the call, so a wake during sendQueued queues the sender again.
        found->second.due = false;
        current = sender;
        held.unlock();
        bool more = false;
        try {
            more = sender->sendQueued(kPacketsPerRound);
        } catch (...) {
            // What the sender could not send is lost; the others go on.
        }
        held.lock();
        current = nullptr;
        senderDone.notify_all();
        // Looked up again because remove may have erased the sender while the lock was released.
        // With 12 packets queued, successive rounds send 5, 5 and 2.
        if (more && (found = senders.find(sender)) != senders.end()) {
            markDue(sender, found->second);
        }
    }
    serving.clear();
}

void RtpSendLoop::markDue(RtpPacedSender* sender, Entry& entry) {
    if (!entry.due) {
        entry.due = true;
        due.push_back(sender);
    }
}

}  // namespace av
