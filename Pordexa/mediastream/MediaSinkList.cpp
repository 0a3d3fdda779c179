/*
 * Keeps a list of shared sinks and fans formats, packets and events out to them in the order they
 * were added. One recursive mutex guards add, remove, clear and every fire call, so the same
 * thread may take it again. Because a fire holds the lock for its whole loop, a remove on another
 * thread waits for it. Once remove returns, that sink is not called again.
 */
#include "MediaSinkList.h"

#include <algorithm>

namespace av {

namespace {
// Result of add for a null sink.
constexpr int kInvalid = 22;
// Result of add when the same sink pointer is already listed.
constexpr int kExists = 17;
}  // namespace

MediaSinkList::~MediaSinkList() { clear(); }

bool MediaSinkList::contains(const std::shared_ptr<MediaSink>& sink) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Shared pointers are compared, so the identity of the object decides, not its contents.
    return std::find(sinks.begin(), sinks.end(), sink) != sinks.end();
}

int MediaSinkList::add(const std::shared_ptr<MediaSink>& sink) {
    if (!sink) {
        return kInvalid;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) {
        return kExists;
    }
    sinks.push_back(sink);
    return 0;
}

bool MediaSinkList::remove(const std::shared_ptr<MediaSink>& sink) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end()) {
        return false;
    }
    sinks.erase(found);
    return true;
}

void MediaSinkList::clear() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Each pop releases the list's reference to one sink while the lock is held.
    while (!sinks.empty()) {
        sinks.pop_back();
    }
}

int MediaSinkList::size() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(sinks.size());
}

void MediaSinkList::fireMediaFormat(const MediaFormat& format) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Each sink is called under the lock in insertion order, so a slow sink delays the sinks after
    // it and any add or remove on other threads.
    for (const auto& sink : sinks) {
        sink->onMediaFormat(format);
    }
}

void MediaSinkList::fireMediaPacket(MediaPacketPtr& packet) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& sink : sinks) {
        // Every sink receives the same shared pointer, and their results are ignored.
        sink->onMediaPacket(packet);
    }
}

void MediaSinkList::fireMediaEvent(int event) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& sink : sinks) {
        sink->onMediaEvent(event);
    }
}

}  // namespace av
