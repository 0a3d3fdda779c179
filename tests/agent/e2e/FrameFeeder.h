#pragma once

// A channel fed in real time on a thread of its own, so that a live view of it sends
// RTP: a small H.264 key frame 25 times a second, for two minutes at most.

#include <atomic>
#include <thread>

#include "GbtMediaDevice.h"

namespace agent_test {

class FrameFeeder {
public:
    /// Gives channel a 320x240 H.264 format at 25 frames a second and starts feeding.
    explicit FrameFeeder(gbt::GbtMediaDevice* channel);
    /// Stops feeding and waits for the thread.
    ~FrameFeeder();
    FrameFeeder(const FrameFeeder&) = delete;
    FrameFeeder& operator=(const FrameFeeder&) = delete;

    /// False when the channel refused the format (nothing is fed then).
    bool ready() const { return m_ready; }

private:
    void feed();

    gbt::GbtMediaDevice* m_channel;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace agent_test
