/*
 * Tracks keepalive beats on a monotonic clock: onSent and onAnswered move the miss count and the
 * start time, and isTimedOut judges both against the limits that setLimit stores.
 */
#include "Keepalive.h"

#include <algorithm>

namespace gbt {

Keepalive::Keepalive(comn::TimerClock clock) : m_clock(std::move(clock)) {}

void Keepalive::setLimit(int intervalSeconds, int limit) {
    m_intervalSeconds = intervalSeconds;
    m_limit = limit;
}

void Keepalive::reset() {
    m_started = false;
    m_sinceMs = 0;
    m_misses = 0;
    m_failures = 0;
}

void Keepalive::onSent() {
    if (!m_started) {
        m_started = true;
        m_sinceMs = m_clock();
        m_misses = 0;
    } else {
        ++m_misses;
    }
}

void Keepalive::onAnswered() {
    m_started = true;
    m_sinceMs = m_clock();
    m_misses = 0;
    m_failures = 0;
}

bool Keepalive::isTimedOut() const {
    // The atomic limit is loaded once, so both tests below use the same value even if setLimit
    // runs meanwhile.
    const int limit = m_limit;
    const int64_t silenceLimit =
        std::max<int64_t>(kMinSilenceSeconds, static_cast<int64_t>(m_intervalSeconds) * limit);
    const uint64_t now = m_clock();
    const int64_t elapsed =
        m_started && now > m_sinceMs ? static_cast<int64_t>((now - m_sinceMs) / 1000) : 0;
    // Example with interval 60 and limit 3: the third beat without an answer makes two misses,
    // which is a timeout; 180999 ms of silence truncates to 180 s, which does not yet exceed 180.
    return elapsed > silenceLimit || m_misses >= limit - 1;
}

}  // namespace gbt
