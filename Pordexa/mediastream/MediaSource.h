#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MediaFormat.h"
#include "MediaSink.h"

namespace av {

/// A producer of media: it hands its format, packets and events to every attached
/// sink. MediaSourceT gives the common bodies.
class MediaSource {
public:
    enum State { kStopped = 0, kPaused = 1, kPlaying = 2 };

    virtual ~MediaSource() = default;
    /// 0 on success, else an error code.
    virtual int open(const std::string& url, const std::string& params) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual std::string getUrl() = 0;
    /// False while no codec is known, else copies the format.
    virtual bool getFormat(MediaFormat& out) = 0;
    virtual int play() = 0;
    virtual int pause() = 0;
    virtual void stop() = 0;
    virtual int getState() = 0;
    /// 0, 22 for a null sink, 17 when attached already; a new sink hears a known
    /// format at once.
    virtual int addSink(std::shared_ptr<MediaSink> sink) = 0;
    virtual bool removeSink(std::shared_ptr<MediaSink> sink) = 0;
    virtual void removeAllSinks() = 0;
    virtual int getSinkCount() = 0;
    /// A capability word that no component of the kit reads.
    virtual int getFlags() = 0;
    virtual int getDuration() = 0;
    virtual int64_t getTime() = 0;
    virtual bool isSeekable() = 0;
    virtual int seek(int64_t position) = 0;
    virtual int setScale(double scale) = 0;
    virtual double getScale() = 0;
    /// 0 for a negative position, else the result of seek.
    virtual int seekTo(int64_t position, int64_t end) = 0;
};

}  // namespace av
