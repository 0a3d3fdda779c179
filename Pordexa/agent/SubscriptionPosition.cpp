#include "SubscriptionPosition.h"

#include <charconv>

namespace gbt {

namespace {

/// A device ID never holds a blank, so no report timer of a query has this prefix.
constexpr char kTimerPrefix[] = "position subscription ";
constexpr size_t kTimerPrefixLength = sizeof kTimerPrefix - 1;

}  // namespace

std::string positionTimerName(int id) { return kTimerPrefix + std::to_string(id); }

bool positionTimerId(const std::string& name, int& id) {
    if (name.compare(0, kTimerPrefixLength, kTimerPrefix) != 0) {
        return false;
    }
    const char* begin = name.data() + kTimerPrefixLength;
    const char* end = name.data() + name.size();
    int value = 0;
    const auto read = std::from_chars(begin, end, value);
    if (read.ec != std::errc() || read.ptr != end || begin == end) {
        return false;
    }
    id = value;
    return true;
}

}  // namespace gbt
