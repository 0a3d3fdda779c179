#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaPacket.h"

namespace av {

/// Hands out packets that come back to it when their last holder lets them go, so
/// that a steady stream reuses a few buffers instead of allocating, and faulting in,
/// fresh memory for every frame. The pool owns at most `kept` such packets; when all
/// are out, get() gives a plain packet that is freed as usual. A packet given out
/// carries no bytes and zero fields, with the capacity of its earlier use.
///
/// A pooled packet lives in a slot together with its shared pointer's control
/// block, so that handing one out allocates nothing, and letting one go on another
/// thread writes only the slot's own cache line (the packet is cleared by the next
/// taker, who writes it anyway).
///
/// Concurrency: any thread may take packets (the slot list has a plain lock, taken
/// only by takers), and any thread may let them go (a slot's state is atomic). The
/// pool may go before its packets: their slots are then freed by the last holder.
class MediaPacketPool {
public:
    explicit MediaPacketPool(size_t kept = 4);
    MediaPacketPool(const MediaPacketPool&) = delete;
    MediaPacketPool& operator=(const MediaPacketPool&) = delete;
    virtual ~MediaPacketPool();

    /// An idle pooled packet, a new pooled one while the pool has room, or else a
    /// plain one. Throws std::bad_alloc as make_shared does.
    MediaPacketPtr get();
    /// Pooled packets that are idle now.
    size_t idleCount() const;

private:
    class Slot;

    mutable std::mutex lock;
    std::vector<Slot*> slots;
    const size_t kept;
};

}  // namespace av
