#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "MediaPacket.h"

namespace av {

/// First-in first-out hand-over of packets from producer threads to one consumer
/// thread, with a wake-up event and key-frame trimming for a consumer that falls
/// behind.
///
/// Concurrency: any thread may push; one consumer pops, normally with a time-out.
/// Every operation on the contents takes the queue lock (a plain mutex: nothing is
/// called back under it). The wake-up event is manual-reset: set by push, clear and
/// cancelWait, reset only by a waiter it woke, so a wake-up that comes while nobody
/// waits serves the next wait. The queue never drops anything on its own.
class MediaPacketQueue {
public:
    MediaPacketQueue() = default;
    MediaPacketQueue(const MediaPacketQueue&) = delete;
    MediaPacketQueue& operator=(const MediaPacketQueue&) = delete;
    virtual ~MediaPacketQueue() = default;

    /// Appends a packet and wakes the consumer; returns the number queued after it.
    int push(MediaPacketPtr packet);
    /// Takes the front packet; false (out untouched) when the queue is empty.
    bool pop(MediaPacketPtr& out);
    /// Takes the front packet, or null when the queue is empty.
    MediaPacketPtr pop();
    /// When empty, waits up to timeoutMs for a wake-up first; then pops as above.
    bool pop(MediaPacketPtr& out, int timeoutMs);
    /// Waits up to timeoutMs for the event; true (event reset) when it was set.
    bool timedWait(int timeoutMs);
    /// Sets the event, so that a waiting pop returns at once (the consumer's stop path).
    void cancelWait();

    int size() const;
    bool empty() const;
    /// Empties the queue, then sets the event.
    void clear();
    /// Time stamp of the last packet minus that of the first; 0 below two packets.
    int64_t getDuration() const;
    /// Index of the first key frame (video or program stream), -1 when none is queued.
    /// Takes the queue lock: its caller has no other way to hold it.
    int findFirstKeyFrame() const;
    /// Removes every packet in front of the last key frame (video or program stream)
    /// that is not at the front; returns how many were removed, 0 when none.
    int dropBeforeLastKeyFrame();

private:
    /// Index (> 0) of the last key frame, or -1. The caller holds the lock.
    int findLastKeyFrame() const;
    static bool isKeyFrame(const MediaPacketPtr& packet);
    void signal();

    std::deque<MediaPacketPtr> packets;
    mutable std::mutex lock;
    std::mutex eventLock;
    std::condition_variable eventCondition;
    std::atomic<bool> eventSet{false};
};

}  // namespace av
