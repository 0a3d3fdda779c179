#pragma once

// An MStreamSink that notes, in order, every format, packet and event it gets, for
// the playback source and channel tests; tests wait for entries with bounded waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MStreamSource.h"

namespace streamtest {

struct Entry {
    char kind = 0;  ///< 'f' format, 'p' packet, 'e' event
    int value = 0;  ///< packet type, event code, video codec
    int64_t pts = 0;
    int flags = 0;
    std::vector<uint8_t> bytes;
};

class StreamSinkRecorder : public MStreamSink {
public:
    void onMediaFormat(const MFormat* format) override {
        Entry e;
        e.kind = 'f';
        e.value = format->codec;
        note(e);
    }
    void onMediaPacket(const MPacket* packet) override {
        Entry e;
        e.kind = 'p';
        e.value = packet->type;
        e.pts = packet->pts;
        e.flags = packet->flags;
        e.bytes.assign(packet->data, packet->data + packet->size);
        note(e);
    }
    void onMediaEvent(int event) override {
        Entry e;
        e.kind = 'e';
        e.value = event;
        note(e);
    }

    /// Waits up to 20 s for an event of that code (beyond `after` entries); the
    /// entries so far.
    std::vector<Entry> waitForEvent(int event, size_t after = 0) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (size_t i = after; i < entries.size(); ++i) {
                if (entries[i].kind == 'e' && entries[i].value == event) {
                    return true;
                }
            }
            return false;
        });
        return entries;
    }

    std::vector<Entry> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

private:
    void note(const Entry& e) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
};

}  // namespace streamtest
