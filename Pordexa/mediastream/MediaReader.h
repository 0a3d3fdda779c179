#pragma once

#include <cstdint>
#include <string>

#include "MediaFormat.h"
#include "MediaPacket.h"

namespace av {

/// A reader of one recorded or network stream: open it, learn its format, and take
/// one compressed frame or audio unit at a time with time stamps in microseconds
/// from the stream's start (video as type 0, audio as type 1). The kit's record-file
/// reader and the gateway's network stream reader share it.
///
/// Results are 0 on success or an errno-style code; read gives -11 when no packet
/// is ready yet and 5 past the end. One thread reads; another may call interrupt.
class MediaReader {
public:
    virtual ~MediaReader() = default;
    virtual int open(const std::string& url, const std::string& params) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    /// Copies the format; false when there is none.
    virtual bool getFormat(MediaFormat& out) = 0;
    /// Milliseconds; 0 when not known.
    virtual int getDuration() = 0;
    virtual int play() = 0;
    virtual int pause() = 0;
    /// Notes that the reader's user paused, without telling the source.
    virtual void markPaused() = 0;
    virtual int getState() = 0;
    virtual bool isSeekable() = 0;
    /// Moves to ms milliseconds from the start.
    virtual int seek(int64_t ms) = 0;
    /// Time stamp of the last packet read, microseconds.
    virtual int64_t getCurrentTime() = 0;
    virtual int getFrameInterval(int frames) = 0;
    virtual double getScale() = 0;
    virtual int read(MediaPacket& out) = 0;
    /// Wakes a read that waits; any thread.
    virtual void interrupt() = 0;
    virtual bool isLive() = 0;
};

}  // namespace av
