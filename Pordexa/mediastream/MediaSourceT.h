#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MediaFormat.h"
#include "MediaSinkList.h"
#include "MediaSource.h"

namespace av {

/// The common state and bodies of a media source over base T (a MediaChannel or a
/// class derived from one): URL, format, play state, attached sinks and the
/// fan-out. A concrete class sets `url` in its open and writes `format` before it
/// fires it when getFormat and late sinks are to see it.
///
/// Concurrency: play, pause and stop take the state lock; getState reads the state
/// atomically without it. Sink operations and fan-out follow MediaSinkList.
template <typename T>
class MediaSourceT : public T {
public:
    ~MediaSourceT() override { sinks.clear(); }

    std::string getUrl() override { return url; }

    bool getFormat(MediaFormat& out) override {
        if (!format.isKnown()) {
            return false;
        }
        out = format;
        return true;
    }

    int play() override { return setState(MediaSource::kPlaying); }
    int pause() override { return setState(MediaSource::kPaused); }
    void stop() override { setState(MediaSource::kStopped); }
    int getState() override { return state.load(); }

    int addSink(std::shared_ptr<MediaSink> sink) override {
        const int result = sinks.add(sink);
        if (result == 0 && format.isKnown()) {
            sink->onMediaFormat(format);
        }
        return result;
    }
    bool removeSink(std::shared_ptr<MediaSink> sink) override { return sinks.remove(sink); }
    void removeAllSinks() override { sinks.clear(); }
    int getSinkCount() override { return sinks.size(); }

    int getFlags() override { return 40; }
    int getDuration() override { return format.duration; }
    int64_t getTime() override { return 0; }
    bool isSeekable() override { return false; }
    int seek(int64_t) override { return 0; }
    int setScale(double) override { return 0; }
    double getScale() override { return 1.0; }
    int seekTo(int64_t position, int64_t) override { return position < 0 ? 0 : seek(position); }

    virtual void fireMediaFormat(const MediaFormat& value) { sinks.fireMediaFormat(value); }
    virtual void fireMediaPacket(MediaPacketPtr& packet) { sinks.fireMediaPacket(packet); }
    virtual void fireMediaEvent(int event) { sinks.fireMediaEvent(event); }

protected:
    std::mutex stateLock;  // plain: nothing is called while it is held
    std::string url;
    MediaFormat format;
    std::atomic<int> state{MediaSource::kStopped};
    MediaSinkList sinks;

private:
    int setState(int value) {
        std::lock_guard<std::mutex> guard(stateLock);
        state = value;
        return 0;
    }
};

}  // namespace av
