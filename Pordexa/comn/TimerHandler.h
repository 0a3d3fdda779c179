#pragma once

#include <cstdint>
#include <string>

namespace comn {

/// The callback of a TimerQueue. Called on the queue's thread, one timer at a time.
class TimerHandler {
public:
    virtual ~TimerHandler() = default;

    /// Called when the timer name falls due. For a repeating timer true keeps it and
    /// false ends it; the result for a one-shot timer is not looked at. The handler
    /// may change intervalMs, which then applies from this firing on.
    virtual bool onTimer(const std::string& name, uint32_t& intervalMs) = 0;
};

}  // namespace comn
