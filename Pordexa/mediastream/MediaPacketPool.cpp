#include "MediaPacketPool.h"

namespace av {

MediaPacketPool::MediaPacketPool(size_t kept) : shelf(std::make_shared<Shelf>(kept)) {}

MediaPacketPtr MediaPacketPool::get() {
    MediaPacket* packet = nullptr;
    {
        std::lock_guard<std::mutex> guard(shelf->lock);
        if (!shelf->idle.empty()) {
            packet = shelf->idle.back();
            shelf->idle.pop_back();
        }
    }
    if (packet == nullptr) {
        packet = new MediaPacket();
    }
    // Should the control block fail to come, shared_ptr hands the packet to the
    // deleter, which puts it back or frees it.
    const std::weak_ptr<Shelf> home = shelf;
    return MediaPacketPtr(packet, [home](MediaPacket* released) {
        if (const auto alive = home.lock()) {
            alive->giveBack(released);
        } else {
            delete released;
        }
    });
}

size_t MediaPacketPool::idleCount() const {
    std::lock_guard<std::mutex> guard(shelf->lock);
    return shelf->idle.size();
}

MediaPacketPool::Shelf::Shelf(size_t limit) : kept(limit) {
    // Room for every idle packet now, so that giving one back never allocates.
    idle.reserve(kept);
}

MediaPacketPool::Shelf::~Shelf() {
    for (MediaPacket* packet : idle) {
        delete packet;
    }
}

void MediaPacketPool::Shelf::giveBack(MediaPacket* packet) {
    packet->clear();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (idle.size() < kept) {
            idle.push_back(packet);
            return;
        }
    }
    delete packet;
}

}  // namespace av
