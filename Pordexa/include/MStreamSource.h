#pragma once

// A playback stream source plays recorded media in real time and hands its
// format, packets and events to one sink. The application obtains one from the
// kit facade and hands it to the kit inside its playback handler.

#include "MediaRecords.h"

#include <stdint.h>

/// The receiver of a stream source's output. Every call arrives on the source's
/// own thread; the records are valid only during the call.
class MStreamSink {
public:
    virtual ~MStreamSink() {}

    /// The stream's format became known or changed.
    virtual void onMediaFormat(const MFormat* format) = 0;

    /// One packet, time stamp in microseconds.
    virtual void onMediaPacket(const MPacket* packet) = 0;

    /// An event code (MEvent).
    virtual void onMediaEvent(int event) = 0;
};

/// A playback source. Any thread may call it; play, pause, stop, seek and speed
/// changes are carried out later on the source's own thread, between two packets.
class MStreamSource {
public:
    virtual ~MStreamSource() {}

    /// Opens the source; 0 on success, else an error code.
    virtual int open(const char* url, const char* params) = 0;

    /// Stops the source's thread and closes what it reads.
    virtual void close() = 0;

    virtual bool isOpen() = 0;

    /// The URL given to open.
    virtual const char* getUrl() = 0;

    /// Fills out with the stream's format; its byte blocks stay valid after the
    /// call until the next one. false when there is no format.
    virtual bool getFormat(MFormat* out) = 0;

    /// Start, pause or stop delivery; 0 once the request is posted.
    virtual int play() = 0;
    virtual int pause() = 0;
    virtual int stop() = 0;

    /// 0 stopped, 1 paused, 2 playing.
    virtual int getState() = 0;

    /// The one receiver of the output (not owned); null removes it.
    virtual void setSink(MStreamSink* sink) = 0;

    virtual bool isLive() = 0;

    /// Duration in milliseconds.
    virtual int getDuration() = 0;

    /// Position in microseconds.
    virtual int64_t getCurrentTime() = 0;

    virtual bool isSeekable() = 0;

    /// Moves to a position; 0 once the request is posted.
    virtual int seek(int64_t pts) = 0;

    /// Sets the playback speed; 0 in every case (an unsupported speed is ignored).
    virtual int setScale(double scale) = 0;

    virtual double getScale() = 0;

    /// Moves to pts; end is the end of the wanted range.
    virtual int seekRange(int64_t pts, int64_t end) = 0;
};
