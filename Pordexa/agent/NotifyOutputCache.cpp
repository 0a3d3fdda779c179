/*
 * Holds, per dialog ID, a FIFO of NOTIFY bodies that could not be sent yet and a count of NOTIFYs
 * sent but unanswered, all in one map behind one mutex. A sender takes the oldest body and puts it
 * back when it still cannot leave. sent and answered bracket each NOTIFY in flight, and
 * waitUntilIdle sleeps on m_changed, which only answered and drop signal.
 */
#include "NotifyOutputCache.h"

#include <algorithm>
#include <chrono>

namespace gbt {

void NotifyOutputCache::add(int dialogId, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<std::string>& queue = m_outputs[dialogId].bodies;
    // Keeps the bound by evicting first: at 4096 bodies the oldest goes, and the new one makes
    // 4096 again.
    if (queue.size() >= kMaxBodies) {
        queue.pop_front();
    }
    queue.push_back(body);
}

bool NotifyOutputCache::take(int dialogId, std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_outputs.find(dialogId);
    if (it == m_outputs.end() || it->second.bodies.empty()) {
        return false;
    }
    out = std::move(it->second.bodies.front());
    it->second.bodies.pop_front();
    return true;
}

void NotifyOutputCache::putBack(int dialogId, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<std::string>& queue = m_outputs[dialogId].bodies;
    if (queue.size() < kMaxBodies) {
        queue.push_front(std::move(body));
    }
}

bool NotifyOutputCache::hasWaiting(int dialogId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_outputs.find(dialogId);
    return it != m_outputs.end() && !it->second.bodies.empty();
}

void NotifyOutputCache::sent(int dialogId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_outputs[dialogId].unanswered;
}

void NotifyOutputCache::answered(int dialogId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_outputs.find(dialogId);
    // An unknown dialog or a count already at 0 changes nothing and wakes no one, so the count
    // never goes negative.
    if (it != m_outputs.end() && it->second.unanswered > 0) {
        --it->second.unanswered;
        m_changed.notify_all();
    }
}

void NotifyOutputCache::drop(int dialogId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputs.erase(dialogId);
    m_changed.notify_all();
}

bool NotifyOutputCache::waitUntilIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before sleeping, so an idle cache returns true at once. Dialogs
    // left with an empty queue and no unanswered NOTIFY stay in the map but count as idle.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return isIdle(); });
}

bool NotifyOutputCache::isIdle() const {
    return std::all_of(m_outputs.begin(), m_outputs.end(), [](const auto& entry) {
        return entry.second.bodies.empty() && entry.second.unanswered == 0;
    });
}

}  // namespace gbt
