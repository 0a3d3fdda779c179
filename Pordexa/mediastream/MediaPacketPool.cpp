#include "MediaPacketPool.h"

namespace av {

// One pooled packet and the room for the control block of the shared pointer that
// hands it out. The slot is idle, out (a shared pointer holds it) or orphaned (out
// when the pool went: the last holder frees it).
class MediaPacketPool::Slot {
public:
    enum State { kIdle, kOut, kOrphaned };

    /// Takes an idle slot; false when it is out.
    bool take() {
        int idle = kIdle;
        return state.compare_exchange_strong(idle, kOut, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    bool isIdle() const { return state.load(std::memory_order_acquire) == kIdle; }

    /// The packet of a slot just taken, cleared, behind a shared pointer whose
    /// control block lives in the slot.
    MediaPacketPtr handOut() {
        packet.clear();
        return MediaPacketPtr(
            &packet, [](MediaPacket*) {}, Room<char>(this));
    }

    /// Called by the pool as it goes: frees an idle slot, leaves one that is out to
    /// its last holder.
    void orphan() {
        if (state.exchange(kOrphaned, std::memory_order_acq_rel) == kIdle) {
            delete this;
        }
    }

private:
    // The control block's allocator: the slot's room, given back when the last
    // shared (and weak) pointer has gone, which is when the slot may be taken again.
    template <typename T>
    struct Room {
        using value_type = T;
        explicit Room(Slot* owner) : slot(owner) {}
        template <typename U>
        Room(const Room<U>& other) : slot(other.slot) {}

        T* allocate(size_t n) {
            static_assert(sizeof(T) <= kRoom && alignof(T) <= alignof(std::max_align_t),
                          "the control block must fit the slot's room");
            (void)n;  // shared_ptr allocates a single control block
            return reinterpret_cast<T*>(slot->room);
        }
        void deallocate(T*, size_t) { slot->giveBack(); }

        template <typename U>
        bool operator==(const Room<U>& other) const {
            return slot == other.slot;
        }
        template <typename U>
        bool operator!=(const Room<U>& other) const {
            return slot != other.slot;
        }

        Slot* slot;
    };

    void giveBack() {
        if (state.exchange(kIdle, std::memory_order_acq_rel) == kOrphaned) {
            delete this;
        }
    }

    static constexpr size_t kRoom = 48;

    // The control block and the state share the line that a releasing thread writes.
    alignas(64) alignas(std::max_align_t) unsigned char room[kRoom];
    std::atomic<int> state{kOut};
    MediaPacket packet;
};

MediaPacketPool::MediaPacketPool(size_t keep) : kept(keep) { slots.reserve(kept); }

MediaPacketPool::~MediaPacketPool() {
    for (Slot* slot : slots) {
        slot->orphan();
    }
}

MediaPacketPtr MediaPacketPool::get() {
    Slot* taken = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (Slot* slot : slots) {
            if (slot->take()) {
                taken = slot;
                break;
            }
        }
        if (taken == nullptr && slots.size() < kept) {
            taken = new Slot();  // born out
            slots.push_back(taken);
        }
    }
    if (taken == nullptr) {
        return std::make_shared<MediaPacket>();
    }
    return taken->handOut();
}

size_t MediaPacketPool::idleCount() const {
    std::lock_guard<std::mutex> guard(lock);
    size_t idle = 0;
    for (const Slot* slot : slots) {
        idle += slot->isIdle() ? 1 : 0;
    }
    return idle;
}

}  // namespace av
