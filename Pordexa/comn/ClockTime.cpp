#include "ClockTime.h"

#include <chrono>

namespace comn {

uint64_t ClockTime::now() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace comn
