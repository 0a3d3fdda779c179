// CPU time that sending a live program stream costs: channels of 4 Mbit/s (25
// frames of 20000 bytes a second, a key frame every 50) are fed in real time by one
// feeder thread and send over UDP to a loopback receiver thread. Figures, per
// channel and second of stream in percent of one core:
// - channel_percent: the sending (the send loop's thread, which paces and sends for
//   every channel: the process's CPU time less the receiver's and the feeder's);
// - with_handover_percent: the same plus the feeder, whose share is mostly the
//   hand-over of each frame to the send loop.
// On loopback the sender's system calls also carry the kernel's delivery to the
// receiving socket. The receiver counts what arrives (received_ratio 1: nothing lost).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LoopbackReceiver.h"
#include "MultiRtpMediaChannel.h"
#include "Socket.h"

namespace {

constexpr int kFrameBytes = 20000;  // 4 Mbit/s at 25 frames a second
constexpr int kFramesPerSecond = 25;
constexpr int kGop = 50;
constexpr int kPayload = 1160;

using bench::cpuSeconds;
using bench::LoopbackReceiver;

av::MediaPacketPtr makeFrame(int index) {
    auto packet = std::make_shared<av::MediaPacket>(kFrameBytes);
    std::vector<uint8_t> bytes(kFrameBytes, static_cast<uint8_t>(index));
    packet->setData(bytes.data(), bytes.size());
    packet->setType(av::MediaPacket::kProgramStream);
    packet->setPts(static_cast<int64_t>(index) * 90000 / kFramesPerSecond);
    packet->setFlags(index % kGop == 0 ? av::MediaPacket::kKeyFrame : 0);
    return packet;
}

// Arguments: channels, seconds of stream.
void BM_UdpChannels4Mbps(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        LoopbackReceiver receiver(channels);
        std::vector<std::unique_ptr<av::MultiRtpMediaChannel>> sending;
        for (int i = 0; i < channels; ++i) {
            auto channel = std::make_unique<av::MultiRtpMediaChannel>(av::kRtpUdp);
            channel->open("127.0.0.1:0", "");
            channel->setPeerMedium("video", 96, "PS", 90000, "");
            channel->setDirection(av::kSendOnly);
            channel->setPeerAddr("127.0.0.1", receiver.ports[static_cast<size_t>(i)]);
            channel->play();
            sending.push_back(std::move(channel));
        }
        const int frames = seconds * kFramesPerSecond;
        std::vector<av::MediaPacketPtr> stream;
        for (int f = 0; f < kGop; ++f) {
            stream.push_back(makeFrame(f));
        }
        const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double feederBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto due = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            for (auto& channel : sending) {
                av::MediaPacketPtr frame = stream[static_cast<size_t>(f % kGop)];
                channel->onMediaPacket(frame);
            }
            due += std::chrono::microseconds(1000000 / kFramesPerSecond);
            std::this_thread::sleep_until(due);
        }
        // The last frame's packets leave within a frame's time.
        std::this_thread::sleep_until(due + std::chrono::microseconds(1000000 / kFramesPerSecond));
        const double feeder = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - feederBefore;
        for (auto& channel : sending) {
            channel->close();
        }
        const double cpuAll = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        const long expected =
            static_cast<long>(frames) * channels * ((kFrameBytes + kPayload - 1) / kPayload);
        sending.clear();
        receiver.finish();
        const long received = receiver.datagrams.load();
        const double channelSeconds = static_cast<double>(channels) * seconds;
        const double withHandover = cpuAll - receiver.cpu.load();
        state.counters["channel_percent"] = 100.0 * (withHandover - feeder) / channelSeconds;
        state.counters["with_handover_percent"] = 100.0 * withHandover / channelSeconds;
        state.counters["received_ratio"] = static_cast<double>(received) / expected;
        state.counters["packets_per_second"] = static_cast<double>(expected) / seconds;
    }
}
BENCHMARK(BM_UdpChannels4Mbps)
    ->Args({1, 10})
    ->Args({8, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
