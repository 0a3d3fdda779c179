#pragma once

#include <string>

namespace av {

/// Event codes that media sinks receive.
enum MediaEvent {
    kMediaEventOpening = 256,
    kMediaEventFailed,
    kMediaEventOpened,
    kMediaEventClosed,
    kMediaEventEnd,
    kMediaEventFormatReady,
    kMediaEventSeeking,
    kMediaEventSeeked,
    kMediaEventFullscreen,
    kMediaEventVolume,
    kMediaEventMute,
    kMediaEventScale,
    kMediaEventPlaying,
    kMediaEventPaused,
    kMediaEventStopped,
};

/// The media event name table. Stateless; any thread.
class MediaEventName {
public:
    /// The name of an event code, or "unknown".
    static std::string getName(int id);
};

}  // namespace av
