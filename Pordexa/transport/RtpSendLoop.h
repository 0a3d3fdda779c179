#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Thread.h"

namespace av {

/// What the send loop drives: one channel's queued media, sent a few RTP packets at a
/// time, in order.
class RtpPacedSender {
public:
    virtual ~RtpPacedSender() = default;
    /// Sends at once up to `budget` packets of what is queued; whether more is queued.
    /// Called on the loop's thread, never twice at the same time.
    virtual bool sendQueued(int budget) = 0;
};

/// One thread that sends for many RTP channels over UDP, paced by one timer: rounds
/// at least kRound apart, in each of which every sender with something queued sends
/// up to kPacketsPerRound packets. The packets of all senders due at the same time
/// leave in the same wake-up, and a burst (a key frame) reaches a receiver at most
/// five packets a millisecond. A sender woken while the loop idles is served at once
/// unless its last round was less than kRound ago.
///
/// Concurrency: add, remove and wake come from any thread and take the loop's lock
/// briefly; senders are called on the loop's thread without it. remove waits while
/// the loop is inside that sender, so once it returns the sender is called no more.
class RtpSendLoop : public comn::Thread {
public:
    static constexpr int kPacketsPerRound = 5;
    static constexpr std::chrono::microseconds kRound{1000};

    /// The loop of the process's channels: made, and its thread started, by the
    /// first caller; it ends with the last holder. Null when the thread could not
    /// start.
    static std::shared_ptr<RtpSendLoop> shared();

    RtpSendLoop() = default;
    /// Stops the thread.
    ~RtpSendLoop() override;

    /// The sender may be woken from now on.
    void add(RtpPacedSender* sender);
    /// The sender is called no more (waits for a call in progress on another thread).
    void remove(RtpPacedSender* sender);
    /// The sender has something queued: it sends in the next round. Ignored for a
    /// sender not added.
    void wake(RtpPacedSender* sender);

    /// How many rounds the loop has run.
    uint64_t rounds() const;

    void interrupt() override;

protected:
    int run() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        bool due = false;  ///< in `due`, to be served in the next round
    };

    /// Serves every sender that is due once; the caller holds the lock (released
    /// while a sender sends).
    void runRound(std::unique_lock<std::mutex>& lock);
    /// Puts the sender in the next round unless it is there already; the caller holds
    /// the lock.
    void markDue(RtpPacedSender* sender, Entry& entry);

    mutable std::mutex lock;
    std::condition_variable changed;     ///< the loop's: something is due, or stop
    std::condition_variable senderDone;  ///< remove's: the current sender returned
    std::unordered_map<RtpPacedSender*, Entry> senders;
    std::vector<RtpPacedSender*> due;
    std::vector<RtpPacedSender*> serving;  ///< the round in progress (loop thread)
    RtpPacedSender* current = nullptr;     ///< the sender sending now
    bool idle = false;                     ///< the loop waits for a wake, not a round
    bool stopping = false;
    uint64_t roundCount = 0;
};

}  // namespace av
