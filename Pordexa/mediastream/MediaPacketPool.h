#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaPacket.h"

namespace av {

/// Hands out packets that come back to it when their last holder lets them go, so
/// that a steady stream reuses a few buffers instead of allocating, and faulting in,
/// fresh memory for every frame. At most `kept` idle packets are kept; more are
/// freed. A packet given out carries no bytes and zero fields, with the capacity of
/// its earlier use.
///
/// Concurrency: any thread may take packets, and any thread may let them go; the
/// idle list has its own plain lock (nothing is called under it). The pool may go
/// before its packets: they are then freed as usual.
class MediaPacketPool {
public:
    explicit MediaPacketPool(size_t kept = 4);
    MediaPacketPool(const MediaPacketPool&) = delete;
    MediaPacketPool& operator=(const MediaPacketPool&) = delete;
    virtual ~MediaPacketPool() = default;

    /// An idle packet, or a new one when none is idle. Throws std::bad_alloc as
    /// make_shared does.
    MediaPacketPtr get();
    /// Idle packets held now.
    size_t idleCount() const;

private:
    struct Shelf {
        explicit Shelf(size_t limit);
        ~Shelf();
        void giveBack(MediaPacket* packet);

        mutable std::mutex lock;
        std::vector<MediaPacket*> idle;
        const size_t kept;
    };

    std::shared_ptr<Shelf> shelf;
};

}  // namespace av
