#include "RandomBytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "CLog.h"

namespace comn {

namespace {

/// Fills out by calls of read (which may give fewer bytes than asked, or fail setting
/// errno), asking again after a signal interrupted one; the count filled before a
/// call failed (error := its errno) or gave nothing (error := 0).
template <typename Read>
size_t fillBy(unsigned char* out, size_t length, int& error, Read read) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = read(out + filled, length - filled);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            error = got == 0 ? 0 : errno;
            break;
        }
    }
    return filled;
}

size_t fillFromDevice(const char* device, unsigned char* out, size_t length, int& error) {
    int fd = -1;
    do {
        fd = open(device, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return 0;
    }
    const size_t filled = fillBy(
        out, length, error, [fd](unsigned char* at, size_t left) { return read(fd, at, left); });
    close(fd);
    return filled;
}

std::string reasonOf(int error) {
    if (error == 0) {
        return "no more bytes";
    }
    char text[128];
    return strerror_r(error, text, sizeof(text));
}

/// Whether the last draw lacked bytes, so that an outage is logged once, when it begins.
std::atomic<bool> lacking{false};

/// Logs, once until a draw has every byte again, which sources gave too few bytes:
/// the callers go on without a word (names from the clocks, secrets refused), so
/// this line is what tells the operator why.
void reportLack(int kernelError, const char* device, int deviceError) noexcept {
    if (lacking.exchange(true)) {
        return;
    }
    try {
        CLog::error(
            "randomBytes: no unpredictable bytes: getrandom: %s; %s: %s. Names on the "
            "wire come from the clocks, and what needs a secret refuses\n",
            reasonOf(kernelError).c_str(), device, reasonOf(deviceError).c_str());
    } catch (...) {
        // Without memory for the line there is no line; the bytes are there.
    }
}

uint64_t nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

/// A step of SplitMix64: every bit of the state reaches every bit of the result.
uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

/// The last resort: never the same twice in a process (the counter), nor in two
/// processes at once (their ids and clocks).
void fillFromClocks(unsigned char* out, size_t length) {
    static std::atomic<uint64_t> calls{0};
    uint64_t seed = nanoseconds(CLOCK_REALTIME) ^ (nanoseconds(CLOCK_MONOTONIC) << 21) ^
                    (static_cast<uint64_t>(getpid()) << 40);
    uint64_t state = splitMix(seed) ^ calls.fetch_add(1);
    for (size_t at = 0; at < length; at += sizeof(uint64_t)) {
        const uint64_t word = splitMix(state);
        std::memcpy(out + at, &word, std::min(sizeof word, length - at));
    }
}

}  // namespace

bool randomBytes(void* out, size_t length, const char* device) noexcept {
    auto* bytes = static_cast<unsigned char*>(out);
    int kernelError = 0;
    int deviceError = 0;
    size_t filled = fillBy(bytes, length, kernelError,
                           [](unsigned char* at, size_t left) { return getrandom(at, left, 0); });
    if (filled < length) {
        filled += fillFromDevice(device, bytes + filled, length - filled, deviceError);
    }
    if (filled == length) {
        lacking = false;
        return true;
    }
    fillFromClocks(bytes + filled, length - filled);
    reportLack(kernelError, device, deviceError);
    return false;
}

}  // namespace comn
