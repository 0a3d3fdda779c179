#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace gbt {

/// NOTIFY bodies of incoming subscriptions that could not be sent yet (the dialog's
/// previous NOTIFY was still under way), one first-in first-out queue per dialog.
/// A queue holds at most kMaxBodies: adding to a full one drops its oldest body, so a
/// subscriber that stops answering cannot make the device hoard notifications.
///
/// Concurrency: every operation takes the cache's own lock (a plain mutex: nothing is
/// called while it is held); any thread.
class NotifyOutputCache {
public:
    static constexpr size_t kMaxBodies = 32;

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
    /// Forgets the queue of dialogId with its bodies (the subscription ended).
    void drop(int dialogId);

private:
    mutable std::mutex m_mutex;
    std::map<int, std::deque<std::string>> m_queues;
};

}  // namespace gbt
