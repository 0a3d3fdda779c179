#pragma once

// A media sink that keeps what a channel hands it, for the channel tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MediaSink.h"
#include "TransportTestSupport.h"

namespace transport_test {

/// One unit a channel delivered.
struct Unit {
    Bytes data;
    int64_t pts;
    int type;
};

/// Keeps the format and units it is given (on the channel's receive thread) and
/// lets the test wait for them.
class RecordingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat& value) override {
        std::lock_guard<std::mutex> guard(lock);
        format = value;
        ++formats;
    }
    int onMediaPacket(av::MediaPacketPtr& packet) override {
        std::lock_guard<std::mutex> guard(lock);
        units.push_back(
            {Bytes(packet->data, packet->data + packet->size), packet->pts, packet->type});
        changed.notify_all();
        return 0;
    }
    void onMediaEvent(int) override {}

    /// Waits up to kLongWaitMs until at least n units came; true when they did.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kLongWaitMs),
                                [&] { return units.size() >= n; });
    }
    std::vector<Unit> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return units;
    }
    int formatCount() {
        std::lock_guard<std::mutex> guard(lock);
        return formats;
    }
    av::MediaFormat lastFormat() {
        std::lock_guard<std::mutex> guard(lock);
        return format;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Unit> units;
    av::MediaFormat format;
    int formats = 0;
};

/// A packet of the given bytes, type and time stamp.
inline av::MediaPacketPtr mediaPacket(const Bytes& bytes,
                                      int type = av::MediaPacket::kProgramStream,
                                      int64_t pts = 3600, bool key = false) {
    auto p = std::make_shared<av::MediaPacket>();
    p->setData(bytes.data(), bytes.size());
    p->setType(type);
    p->setPts(pts);
    p->setFlags(key ? av::MediaPacket::kKeyFrame : 0);
    return p;
}

}  // namespace transport_test
