#pragma once

#include "MediaFormat.h"
#include "MediaPacket.h"

namespace av {

/// Receives a producer's format, packets and events. Called on the producer's
/// thread with the producer's sink-list lock held: an implementation returns
/// quickly and adds or removes no sinks of the same producer.
class MediaSink {
public:
    virtual ~MediaSink() = default;
    /// The producer's format became known or changed.
    virtual void onMediaFormat(const MediaFormat& format) = 0;
    /// One packet; the result means what the sink says (the producer ignores it).
    virtual int onMediaPacket(MediaPacketPtr& packet) = 0;
    /// An event code of the media event table.
    virtual void onMediaEvent(int event) = 0;
};

}  // namespace av
