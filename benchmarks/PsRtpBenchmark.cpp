// Speed of the live media road on two 1080p25 H.264 clips made by ffmpeg at start
// (about 4 Mbit/s with B-frames, and about 30 Mbit/s): muxing frames into program
// stream, cutting the stream into 1400-byte RTP payloads, and a media device from
// inputPacket to a sink, on the writer's thread. Each figure is also given as a
// share of a plain memcpy of the same frames measured in the same run (counter
// of_memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CGbtMediaDevice.h"
#include "CRtpPacker.h"
#include "CodecName.h"
#include "MediaPacket.h"
#include "PSMuxer.h"
#include "TestSupport.h"

namespace {

constexpr int kMaxPayload = 1400;
constexpr int kClipFrames = 100;

struct Clip {
    std::vector<testsupport::TimedFrame> frames;
    int64_t bytes = 0;
};

int64_t threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The median of a few passes of memcpy over the clip, timed by this thread's CPU
// time as the benchmarks are: the reference speed, taken again by every benchmark
// right before it runs so that both see the same load on the machine.
double measureMemcpy(const Clip& clip) {
    const auto& frames = clip.frames;
    size_t largest = 0;
    for (const auto& f : frames) {
        largest = std::max(largest, f.bytes.size());
    }
    std::vector<uint8_t> target(largest);
    std::vector<double> rates;
    for (int pass = 0; pass < 15; ++pass) {
        const int64_t begin = threadCpuNanoseconds();
        for (int repeat = 0; repeat < 4; ++repeat) {
            for (const auto& frame : frames) {
                std::memcpy(target.data(), frame.bytes.data(), frame.bytes.size());
                benchmark::ClobberMemory();
            }
        }
        const double seconds = static_cast<double>(threadCpuNanoseconds() - begin) / 1e9;
        rates.push_back(4.0 * static_cast<double>(clip.bytes) / seconds);
    }
    std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
    return rates[rates.size() / 2];
}

Clip makeClip(const char* bitrate) {
    Clip clip;
    testsupport::ScratchFolder dir;
    const std::string rate = bitrate;
    clip.frames = testsupport::makeTimedClip(
        dir.path(), "testsrc2=size=1920x1080:rate=25 -vf noise=alls=12:allf=t", kClipFrames,
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 50 -b:v " + rate + " -maxrate " +
            rate + " -bufsize " + rate,
        "h264", nullptr);
    for (const auto& f : clip.frames) {
        clip.bytes += static_cast<int64_t>(f.bytes.size());
    }
    return clip;
}

const Clip& clip4M() {
    static const Clip clip = makeClip("4M");
    return clip;
}

const Clip& clip30M() {
    static const Clip clip = makeClip("30M");
    return clip;
}

using ClipSource = const Clip& (*)();

bool ready(benchmark::State& state, const Clip& clip) {
    if (clip.frames.empty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return false;
    }
    return true;
}

void report(benchmark::State& state, const Clip& clip, double memcpyBytesPerSecond) {
    state.SetBytesProcessed(state.iterations() * clip.bytes);
    state.counters["frame_kB"] =
        static_cast<double>(clip.bytes) / static_cast<double>(clip.frames.size()) / 1024.0;
    state.counters["of_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations() * clip.bytes) / memcpyBytesPerSecond,
        benchmark::Counter::kIsRate);
}

// The reference: one copy of every frame into a reused buffer.
void BM_Memcpy(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    const double reference = measureMemcpy(clip);
    size_t largest = 0;
    for (const auto& f : clip.frames) {
        largest = std::max(largest, f.bytes.size());
    }
    std::vector<uint8_t> target(largest);
    for (auto _ : state) {
        for (const auto& frame : clip.frames) {
            std::memcpy(target.data(), frame.bytes.data(), frame.bytes.size());
            benchmark::ClobberMemory();
        }
    }
    report(state, clip, reference);
}

// Muxing alone: every frame into a packet the caller owns, ready to go out.
void BM_PsMux(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    const double reference = measureMemcpy(clip);
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::MediaPacket packet;
    for (auto _ : state) {
        for (const auto& frame : clip.frames) {
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                           frame.pts, frame.dts, packet);
            benchmark::DoNotOptimize(packet.data);
        }
    }
    report(state, clip, reference);
}

// What a media device and its RTP channel do per frame: mux into a program-stream
// packet, cut the packet into payloads (slices of the packet, sent behind their
// headers without another copy).
void BM_PsMuxAndRtpCut(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    const double reference = measureMemcpy(clip);
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::CRtpPacker packer(av::kCodecPs);
    int64_t payloadBytes = 0;
    const av::RtpPacketCallback sink = [&payloadBytes](av::RtpPacket& rtp) {
        payloadBytes += rtp.size;
    };
    av::MediaPacket packet;
    packet.setType(av::MediaPacket::kProgramStream);
    for (auto _ : state) {
        for (const auto& frame : clip.frames) {
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                           frame.pts, frame.dts, packet);
            packet.setPts(frame.dts);
            packer.pack(packet, kMaxPayload, sink);
        }
    }
    benchmark::DoNotOptimize(payloadBytes);
    report(state, clip, reference);
}

// Counts what a media device hands it (on the writer's thread).
class CountingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat&) override {}
    int onMediaPacket(av::MediaPacketPtr&) override {
        ++delivered;
        return 0;
    }
    void onMediaEvent(int) override {}

    int64_t delivered = 0;
};

// The device road: the application's inputPacket, where the frame is muxed and the
// packet handed to a sink of the device (a channel would queue it for its sender).
void BM_DeviceRoad(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    const double reference = measureMemcpy(clip);
    gbt::CGbtMediaDevice device;
    MFormat format{};
    format.codec = MCODEC_H264;
    format.width = 1920;
    format.height = 1080;
    format.framerate = 25;
    format.clockRate = 90000;
    device.setMediaFormat(&format);
    auto sink = std::make_shared<CountingSink>();
    device.addSink(sink);
    for (auto _ : state) {
        for (const auto& frame : clip.frames) {
            MPacket packet{};
            packet.type = MPACKET_VIDEO;
            packet.data = frame.bytes.data();
            packet.size = static_cast<int32_t>(frame.bytes.size());
            packet.pts = frame.pts;
            packet.dts = frame.dts;
            packet.flags = MPACKET_FLAG_DTS | (frame.key ? MPACKET_FLAG_KEY : 0);
            device.inputPacket(&packet);
        }
    }
    if (sink->delivered != state.iterations() * static_cast<int64_t>(clip.frames.size())) {
        state.SkipWithError("the device did not deliver the clip");
    }
    device.close();
    report(state, clip, reference);
}

BENCHMARK_CAPTURE(BM_Memcpy, 4M, clip4M);
BENCHMARK_CAPTURE(BM_PsMux, 4M, clip4M);
BENCHMARK_CAPTURE(BM_PsMuxAndRtpCut, 4M, clip4M);
BENCHMARK_CAPTURE(BM_DeviceRoad, 4M, clip4M);
BENCHMARK_CAPTURE(BM_Memcpy, 30M, clip30M);
BENCHMARK_CAPTURE(BM_PsMux, 30M, clip30M);
BENCHMARK_CAPTURE(BM_PsMuxAndRtpCut, 30M, clip30M);
BENCHMARK_CAPTURE(BM_DeviceRoad, 30M, clip30M);

}  // namespace
