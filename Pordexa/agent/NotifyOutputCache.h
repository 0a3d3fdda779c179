#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace gbt {

/// The NOTIFY output of incoming subscriptions, per dialog: the bodies that could not
/// be sent yet (the dialog's previous NOTIFY was still under way), first in first out,
/// and the NOTIFYs sent and not yet answered, so that the end of the device can wait
/// until every subscriber has taken what it was told.
/// A queue holds at most kMaxBodies: adding to a full one drops its oldest body, so a
/// subscriber that stops answering cannot make the device hoard notifications (until
/// its NOTIFY fails and the subscription ends). The bound leaves room for a whole
/// catalog, sent one item per NOTIFY when a subscription starts or a gateway ends:
/// every item a subscriber hears of must reach it, and later its DEL.
///
/// Concurrency: every operation takes the cache's own lock (a plain mutex: nothing is
/// called while it is held); any thread.
class NotifyOutputCache {
public:
    static constexpr size_t kMaxBodies = 4096;

    virtual ~NotifyOutputCache() = default;

    /// Appends a copy of body to the queue of dialogId (made when missing).
    void add(int dialogId, const std::string& body);
    /// out := the oldest body of dialogId, which leaves the queue; false (out untouched)
    /// when the dialog has none.
    bool take(int dialogId, std::string& out);
    /// Puts body back at the head of the queue of dialogId, where take found it: its
    /// NOTIFY could not leave yet. Dropped when the queue filled up meanwhile (it is
    /// the oldest body).
    void putBack(int dialogId, std::string body);
    /// True when dialogId has a body waiting.
    bool hasWaiting(int dialogId) const;
    /// A NOTIFY of dialogId left: the dialog is busy until its answer (answered).
    void sent(int dialogId);
    /// One NOTIFY of dialogId was answered; nothing for a dialog dropped meanwhile.
    void answered(int dialogId);
    /// Forgets the queue of dialogId with its bodies and unanswered NOTIFYs (the
    /// subscription ended).
    void drop(int dialogId);
    /// Waits up to timeoutMs until no dialog has a body waiting or a NOTIFY unanswered;
    /// whether none has. Call it without a lock that sending or answering takes.
    bool waitUntilIdle(int timeoutMs);

private:
    struct Output {
        std::deque<std::string> bodies;
        int unanswered = 0;
    };

    /// No body waits and every NOTIFY sent was answered (the cache's lock held).
    bool isIdle() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;  ///< a NOTIFY was answered or a dialog dropped
    std::map<int, Output> m_outputs;
};

}  // namespace gbt
