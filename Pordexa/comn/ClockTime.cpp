/*
 * Reads the steady clock for elapsed time and the realtime clock for wall time; getLocalTime and
 * getUnixTime both build on getTimeOfDay.
 */
#include "ClockTime.h"

#include <chrono>

namespace comn {

uint64_t ClockTime::now() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int getTimeOfDay(struct timeval* out) {
    if (out == nullptr) {
        return -1;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    out->tv_sec = now.tv_sec;
    // Nanoseconds to microseconds: 123456789 ns gives 123456 us.
    out->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return 0;
}

int getLocalTime(struct tm* out, int* milliseconds) {
    struct timeval now {};
    if (out == nullptr || getTimeOfDay(&now) != 0) {
        return -1;
    }
    time_t seconds = now.tv_sec;
    // localtime_r writes into out, not into shared static storage.
    localtime_r(&seconds, out);
    if (milliseconds != nullptr) {
        *milliseconds = static_cast<int>(now.tv_usec / 1000);
    }
    return 0;
}

int getUnixTime(int* milliseconds) {
    struct timeval now {};
    // getTimeOfDay fails only on a null pointer, so its result needs no check here.
    getTimeOfDay(&now);
    if (milliseconds != nullptr) {
        *milliseconds = static_cast<int>(now.tv_usec / 1000);
    }
    return static_cast<int>(now.tv_sec);
}

}  // namespace comn
