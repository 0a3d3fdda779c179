#include "NotifyOutputCache.h"

namespace gbt {

void NotifyOutputCache::add(int dialogId, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<std::string>& queue = m_queues[dialogId];
    if (queue.size() >= kMaxBodies) {
        queue.pop_front();
    }
    queue.push_back(body);
}

bool NotifyOutputCache::take(int dialogId, std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_queues.find(dialogId);
    if (it == m_queues.end() || it->second.empty()) {
        return false;
    }
    out = std::move(it->second.front());
    it->second.pop_front();
    return true;
}

void NotifyOutputCache::putBack(int dialogId, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<std::string>& queue = m_queues[dialogId];
    if (queue.size() < kMaxBodies) {
        queue.push_front(std::move(body));
    }
}

bool NotifyOutputCache::hasWaiting(int dialogId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_queues.find(dialogId);
    return it != m_queues.end() && !it->second.empty();
}

void NotifyOutputCache::drop(int dialogId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queues.erase(dialogId);
}

}  // namespace gbt
