// CPU time of live view end to end: the device agent serves N channels, each asked for
// by the platform's INVITE with one UDP receiver on loopback; frames of 4 Mbit/s (25
// frames of 20000 bytes a second, a key frame every 50) are written to every channel in
// real time by one feeder thread; each channel muxes them into program stream on the
// feeder's thread and hands the packets to the session's RTP channel, which queues
// them for the process's send loop, whose one thread paces and sends for every
// channel. Figures, per channel and second of stream in percent of one core:
// - percent_per_channel: the whole process less the receiver thread (writing the
//   frames, muxing, hand-over, sending, and the agent's idle SIP thread);
// - without_input_percent: the same less the feeder thread (its writes, muxing and
//   hand-over).
// On loopback the sender's system calls also carry the kernel's delivery to the
// receiving socket. received_ratio 1: every packet arrived. Goal: at most 0.25 % of
// a core per channel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchAgent.h"
#include "CGbtDeviceAgent.h"
#include "LoopbackReceiver.h"

namespace {

using bench::cpuSeconds;

constexpr const char* kDeviceId = "34020000001320000001";
constexpr const char* kServerId = "34020000002000000001";
constexpr int kFrameBytes = 20000;
constexpr int kFramesPerSecond = 25;
constexpr int kGop = 50;

std::string channelId(int index) {
    const std::string number = std::to_string(100 + index % 900);
    return "34020000001320000" + number;
}

/// Frames that look like H.264 to the muxer: a start code and a NAL unit of an IDR
/// picture every kGop frames, of another picture otherwise.
std::vector<std::vector<uint8_t>> makeFrames() {
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kGop; ++f) {
        std::vector<uint8_t> frame(kFrameBytes, static_cast<uint8_t>(0x40 + f));
        frame[0] = 0;
        frame[1] = 0;
        frame[2] = 0;
        frame[3] = 1;
        frame[4] = f == 0 ? 0x65 : 0x41;
        frames.push_back(frame);
    }
    return frames;
}

// Arguments: channels, seconds of stream.
void BM_LiveView4Mbps(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        bench::Platform platform;
        bench::LoopbackReceiver receiver(channels);
        gbt::CGbtDeviceAgent agent;
        const int agentPort = bench::openRegistered(agent, platform, kDeviceId, kServerId);
        if (agentPort == 0) {
            state.SkipWithError("the agent did not open");
            return;
        }

        std::vector<gbt::GbtMediaDevice*> devices;
        for (int i = 0; i < channels; ++i) {
            const std::string id = channelId(i);
            gbt::GbtMediaDevice* device = agent.createMediaDevice(i, id.c_str());
            GBT_CatalogItem item{};
            std::strcpy(item.DeviceID, id.c_str());
            item.Status = 1;
            device->setCatalogItem(&item, nullptr);
            MFormat format{};
            format.codec = MCODEC_H264;
            format.width = 1920;
            format.height = 1080;
            format.framerate = kFramesPerSecond;
            format.clockRate = 90000;
            format.bitrate = 4000000;
            device->setMediaFormat(&format);
            platform.send(bench::invite(i, id, kServerId, receiver.ports[static_cast<size_t>(i)],
                                        platform.port(), agentPort),
                          agentPort);
            const std::string answer = platform.receiveStarting("SIP/2.0 200");
            if (answer.empty()) {
                state.SkipWithError("an INVITE was not answered 200");
                return;
            }
            platform.send(bench::ack(answer, platform.port()), agentPort);
            devices.push_back(device);
        }

        const std::vector<std::vector<uint8_t>> frames = makeFrames();
        const int total = seconds * kFramesPerSecond;
        const long receivedBefore = receiver.datagrams.load();
        const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double feederBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto due = std::chrono::steady_clock::now();
        for (int f = 0; f < total; ++f) {
            const std::vector<uint8_t>& frame = frames[static_cast<size_t>(f % kGop)];
            for (gbt::GbtMediaDevice* device : devices) {
                MPacket packet{};
                packet.type = MPACKET_VIDEO;
                packet.data = frame.data();
                packet.size = static_cast<int32_t>(frame.size());
                packet.pts = static_cast<int64_t>(f) * 90000 / kFramesPerSecond;
                packet.flags = f % kGop == 0 ? MPACKET_FLAG_KEY : 0;
                device->inputPacket(&packet);
            }
            due += std::chrono::microseconds(1000000 / kFramesPerSecond);
            std::this_thread::sleep_until(due);
        }
        // The last frame's packets leave within a frame's time.
        std::this_thread::sleep_until(due + std::chrono::microseconds(1000000 / kFramesPerSecond));
        const double feeder = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - feederBefore;
        const double cpuAll = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        agent.close();
        receiver.finish();
        const long received = receiver.datagrams.load() - receivedBefore;
        // A frame's program stream is the frame and under a hundred bytes of headers, cut
        // into payloads of 1160 bytes.
        const long expected =
            static_cast<long>(total) * channels * ((kFrameBytes + 100 + 1159) / 1160);
        const double channelSeconds = static_cast<double>(channels) * seconds;
        const double sending = cpuAll - receiver.cpu.load();
        state.counters["percent_per_channel"] = 100.0 * sending / channelSeconds;
        state.counters["without_input_percent"] = 100.0 * (sending - feeder) / channelSeconds;
        state.counters["received_ratio"] = static_cast<double>(received) / expected;
    }
}
BENCHMARK(BM_LiveView4Mbps)
    ->Args({1, 10})
    ->Args({8, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
