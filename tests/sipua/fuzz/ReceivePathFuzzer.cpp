// libFuzzer entry for the SIP layer's receive path: every input is one datagram from
// 127.0.0.1:5060 handed to a fresh stack (no socket: answers are built, not sent).
//
// Build (clang): clang++ -std=c++17 -g -fsanitize=fuzzer,address,undefined
//   -IPordexa/sipua -IPordexa/comn tests/sipua/fuzz/ReceivePathFuzzer.cpp
//   Pordexa/sipua/*.cpp Pordexa/comn/ClockTime.cpp $(pkg-config --cflags --libs libosip2)
//   -lpthread -o sipua_fuzzer
// Run briefly: ./sipua_fuzzer -max_total_time=60 -max_len=4096

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ClockTime.h"
#include "Stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sipua::Stack stack(&comn::ClockTime::now);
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
