#pragma once

#include <string>

#include "MediaSink.h"
#include "MediaSource.h"

namespace av {

/// Consumes media on its sink face and produces media on its source face (the RTP
/// and playback channels). A channel object carries both interface pointers;
/// callers convert explicitly between the faces.
class MediaChannel : public MediaSink, public MediaSource {
public:
    /// The channel's name; the URL unless a channel says otherwise.
    virtual std::string getName() { return getUrl(); }
    /// A description of the channel; the URL unless a channel says otherwise.
    virtual std::string getInfo() { return getUrl(); }
};

}  // namespace av
