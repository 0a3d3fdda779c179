#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "MediaSink.h"

namespace av {

/// The sinks attached to one producer, in the order they were added, and the
/// fan-out to them.
///
/// Concurrency: every operation takes the list's own lock (re-entrant: a sink may
/// ask for the count from inside a call). Fan-out holds it for the whole pass, so a
/// sink is never called after remove has returned; sinks must not add or remove
/// sinks of the same list from a call.
class MediaSinkList {
public:
    MediaSinkList() = default;
    MediaSinkList(const MediaSinkList&) = delete;
    MediaSinkList& operator=(const MediaSinkList&) = delete;
    ~MediaSinkList();

    /// Whether the same sink object is attached.
    bool contains(const std::shared_ptr<MediaSink>& sink) const;
    /// Appends a sink: 0, 22 for a null pointer, 17 when it is attached already.
    /// The test and the append are one hold of the lock, so a sink added by two
    /// threads at once is attached once.
    int add(const std::shared_ptr<MediaSink>& sink);
    /// Detaches the first entry of the same sink object; whether there was one.
    bool remove(const std::shared_ptr<MediaSink>& sink);
    /// Releases every sink, the last added first.
    void clear();
    int size() const;

    void fireMediaFormat(const MediaFormat& format);
    void fireMediaPacket(MediaPacketPtr& packet);
    void fireMediaEvent(int event);

private:
    mutable std::recursive_mutex lock;
    std::deque<std::shared_ptr<MediaSink>> sinks;
};

}  // namespace av
