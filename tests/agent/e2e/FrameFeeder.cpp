/*
 * Feeds one channel a fixed H.264 key frame every 40 ms on a thread of its own, once the channel
 * accepts the format; the destructor stops and joins that thread.
 */
#include "FrameFeeder.h"

#include <chrono>

namespace agent_test {

FrameFeeder::FrameFeeder(gbt::GbtMediaDevice* channel) : m_channel(channel) {
    MFormat format{};
    format.codec = MCODEC_H264;
    format.width = 320;
    format.height = 240;
    format.framerate = 25;
    format.clockRate = 90000;
    // With the format refused, no thread starts and the destructor has nothing to join.
    m_ready = m_channel->setMediaFormat(&format);
    if (m_ready) {
        m_thread = std::thread([this] { feed(); });
    }
}

FrameFeeder::~FrameFeeder() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FrameFeeder::feed() {
    static const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
    for (int n = 0; n < 25 * 120 && !m_stop; ++n) {
        MPacket packet{};
        packet.type = MPACKET_VIDEO;
        packet.data = kFrame;
        packet.size = sizeof kFrame;
        // Each 40 ms frame is 3600 ticks of the 90 kHz clock, so frame 25 gets pts 90000.
        packet.pts = static_cast<int64_t>(n) * 3600;
        packet.flags = MPACKET_FLAG_KEY;
        m_channel->inputPacket(&packet);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

}  // namespace agent_test
