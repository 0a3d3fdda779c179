#include "Event.h"

#include <chrono>

namespace comn {

void Event::set() {
    // Notified under the lock: a woken waiter may destroy the event right away.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    m_changed.notify_all();
}

bool Event::waitAndReset(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto signalled = [this] { return m_signalled; };
    if (ms == kInfinite) {
        m_changed.wait(lock, signalled);
    } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), signalled)) {
        return false;
    }
    m_signalled = false;
    return true;
}

}  // namespace comn
