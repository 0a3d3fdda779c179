// libFuzzer entry for the SIP layer's receive path: every input is one datagram from
// 127.0.0.1:5060 handed to a fresh stack (no socket: answers are built, not sent).

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A clock that stands still: an input does the same on every run, so a crash
    // found once can be replayed.
    sipua::Stack stack([] { return uint64_t{1000000}; });
    if (stack.init() != 0) {
        return 0;
    }
    {
        std::lock_guard<sipua::StackLock> guard(stack.mutex_);
        stack.onDatagram(reinterpret_cast<const char*>(data), size, "127.0.0.1", 5060);
        stack.runTimers(64);
    }
    while (stack.waitEvent(0) != nullptr) {
    }
    stack.quit();
    return 0;
}
