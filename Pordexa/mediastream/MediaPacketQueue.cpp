#include "MediaPacketQueue.h"

#include <chrono>

namespace av {

int MediaPacketQueue::push(MediaPacketPtr packet) {
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        packets.push_back(std::move(packet));
        count = static_cast<int>(packets.size());
    }
    signal();
    return count;
}

bool MediaPacketQueue::pop(MediaPacketPtr& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (packets.empty()) {
        return false;
    }
    out = std::move(packets.front());
    packets.pop_front();
    return true;
}

MediaPacketPtr MediaPacketQueue::pop() {
    MediaPacketPtr packet;
    pop(packet);
    return packet;
}

bool MediaPacketQueue::pop(MediaPacketPtr& out, int timeoutMs) {
    if (empty()) {
        timedWait(timeoutMs);
    }
    return pop(out);
}

bool MediaPacketQueue::timedWait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(eventLock);
    const auto limit = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    if (!eventCondition.wait_for(guard, limit,
                                 [this] { return eventSet.load(std::memory_order_acquire); })) {
        return false;
    }
    // A read-modify-write, so that a push that found the event still set (and so
    // woke nobody) happens before this reset, and its packet is seen by the pop
    // that follows.
    eventSet.exchange(false, std::memory_order_acq_rel);
    return true;
}

void MediaPacketQueue::cancelWait() { signal(); }

int MediaPacketQueue::size() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(packets.size());
}

bool MediaPacketQueue::empty() const {
    std::lock_guard<std::mutex> guard(lock);
    return packets.empty();
}

void MediaPacketQueue::clear() {
    {
        std::lock_guard<std::mutex> guard(lock);
        packets.clear();
    }
    signal();
}

int64_t MediaPacketQueue::getDuration() const {
    std::lock_guard<std::mutex> guard(lock);
    if (packets.size() < 2) {
        return 0;
    }
    return packets.back()->pts - packets.front()->pts;
}

int MediaPacketQueue::findFirstKeyFrame() const {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < packets.size(); ++i) {
        if (isKeyFrame(packets[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int MediaPacketQueue::dropBeforeLastKeyFrame() {
    std::lock_guard<std::mutex> guard(lock);
    const int last = findLastKeyFrame();
    if (last <= 0) {
        return 0;
    }
    packets.erase(packets.begin(), packets.begin() + last);
    return last;
}

int MediaPacketQueue::findLastKeyFrame() const {
    for (size_t i = packets.size(); i-- > 1;) {
        if (isKeyFrame(packets[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The live road queues program-stream packs: those that carry the key flag start a
// GOP just as a key video frame does.
bool MediaPacketQueue::isKeyFrame(const MediaPacketPtr& packet) {
    return packet && packet->isKeyFrame() &&
           (packet->type == MediaPacket::kVideo || packet->type == MediaPacket::kProgramStream);
}

// While the event is set, nobody sleeps on it (a waiter returns at once), so only
// the push that sets it wakes the consumer; the others cost one atomic write, to a
// line the consumer touches only when it waits.
void MediaPacketQueue::signal() {
    if (eventSet.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // Taking the lock orders this wake-up after a waiter's check of the event, or
    // before it: either way the waiter sees the event.
    { std::lock_guard<std::mutex> guard(eventLock); }
    eventCondition.notify_all();
}

}  // namespace av
