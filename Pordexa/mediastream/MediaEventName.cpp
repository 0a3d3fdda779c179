/*
 * Maps media event codes to names by their offset from kMediaEventOpening.
 */
#include "MediaEventName.h"

#include <iterator>

namespace av {

namespace {

// The order must follow the MediaEvent enum, one name per code.
constexpr const char* kNames[] = {
    "opening",    "failed", "opened", "closed", "end",     "format ready", "seeking", "seeked",
    "fullscreen", "volume", "mute",   "scale",  "playing", "paused",       "stopped",
};

}  // namespace

std::string MediaEventName::getName(int id) {
    const int index = id - kMediaEventOpening;
    // Codes outside the table, e.g. 255 or 271, give "unknown".
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) {
        return "unknown";
    }
    return kNames[index];
}

}  // namespace av
