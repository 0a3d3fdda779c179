#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "CommandThread.h"
#include "MStreamSource.h"
#include "MediaFormat.h"
#include "MediaPacket.h"
#include "PlaybackPacer.h"
#include "PsFileEntry.h"
#include "PsMediaReader.h"

namespace av {

/// Plays a list of PS record files in real time: a PsMediaReader read on a command
/// thread of its own, its frames paced by their time stamps at the requested speed
/// and handed to one MStreamSink. play, pause, stop, seek and speed changes are
/// posted as commands and carried out between two frames on the source's thread.
///
/// Pacing (PlaybackPacer) holds each packet until its time stamp's distance from
/// its type's anchor has passed on a clock that runs at the playback speed. Both
/// anchors are dropped whenever play starts or resumes, on a seek, a stop and a
/// speed change, so a pause or a seek never turns into a burst.
///
/// Concurrency: any thread may call the MStreamSource operations. The reader, the
/// anchors and the speed change only on the source's thread; state, current time,
/// duration and speed are read atomically from any thread. The sink is called on the
/// source's thread (and, for the format, inside open and setSink) under the sink
/// lock, so once setSink(nullptr) returns no call reaches the old sink: do not call
/// setSink while holding a lock that the sink's callbacks take.
class PsFileStreamSource : public MStreamSource, public comn::CommandThread {
public:
    /// A monotonic clock in microseconds.
    using Clock = std::function<int64_t()>;

    enum CommandType { kPlay = 3, kPause = 4, kStop = 5, kSeek = 6, kScale = 8 };
    enum State { kStopped = 0, kPaused = 1, kPlaying = 2 };

    /// clock null: the process's 64-bit monotonic clock.
    explicit PsFileStreamSource(Clock clock = nullptr);
    ~PsFileStreamSource() override;

    /// Hands the list to the reader; before open.
    void openRecords(const PsFileEntry* entries, int count, int64_t begin, int64_t end);

    /// Opens the reader, reports the format to the sink and starts the thread: 0,
    /// else the reader's result. Once, before play.
    int open(const char* url, const char* params) override;
    /// Stops the thread (waits for it; not from the sink) and closes the reader.
    void close() override;
    bool isOpen() override;
    const char* getUrl() override;
    /// The reader's format; its byte blocks stay valid until the next call. false
    /// before the reader knows a codec.
    bool getFormat(MFormat* out) override;
    int play() override;
    int pause() override;
    int stop() override;
    int getState() override;
    void setSink(MStreamSink* sink) override;
    bool isLive() override;
    int getDuration() override;
    int64_t getCurrentTime() override;
    bool isSeekable() override;
    /// pts: milliseconds from the start of the recording (or its begin).
    int seek(int64_t pts) override;
    /// Speeds from 1/16 to 16 in steps of 1/16; others are ignored. 0.
    int setScale(double scale) override;
    double getScale() override;
    int seekRange(int64_t pts, int64_t end) override;

protected:
    void handleCommand(const comn::Command& command) override;
    void onIdle() override;

private:
    void setState(int value);
    void setSpeed(int num, int den);
    void fireMediaEvent(int event);
    void reportFormat();
    void deliver(const MediaPacket& packet);

    std::string url;
    std::mutex lock;  // guards the state's changes and the speed pair
    PsMediaReader reader;
    std::atomic<int> state{0};
    int scaleNum = 1;  // with scaleDen under the lock, for getScale
    int scaleDen = 1;
    PlaybackPacer pacer;
    std::recursive_mutex sinkLock;
    MStreamSink* sink = nullptr;
    std::mutex formatLock;
    MediaFormat givenFormat;  // what getFormat's blocks point into
    Clock clock;
};

}  // namespace av
