// Speed of the live media road on two 1080p25 H.264 clips made by ffmpeg at start
// (about 4 Mbit/s with B-frames, and about 30 Mbit/s): muxing frames into program
// stream, cutting the stream into 1400-byte RTP payloads, and a media device from
// inputPacket to a sink, on the writer's thread. Each figure is also given as a
// share of the speed of a plain memcpy of the same frames (counter of_memcpy).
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

// One copy of every frame of the clip into a reused buffer: the yardstick.
class ClipCopy {
public:
    explicit ClipCopy(const Clip& clip) : clip_(clip), target_(largestFrame(clip)) {}

    void operator()() {
        for (const auto& frame : clip_.frames) {
            std::memcpy(target_.data(), frame.bytes.data(), frame.bytes.size());
            benchmark::ClobberMemory();
        }
    }

private:
    static size_t largestFrame(const Clip& clip) {
        size_t largest = 0;
        for (const auto& f : clip.frames) {
            largest = std::max(largest, f.bytes.size());
        }
        return largest;
    }

    const Clip& clip_;
    std::vector<uint8_t> target_;
};

template <typename Pass>
int64_t threadCpuNanosecondsOf(int passes, Pass& pass) {
    const int64_t begin = threadCpuNanoseconds();
    for (int i = 0; i < passes; ++i) {
        pass();
    }
    return threadCpuNanoseconds() - begin;
}

// What each side of a round goes through: enough passes over the clip that a side
// lasts near a millisecond, long beside a read of the thread's CPU clock, and that
// its first pass, which finds the caches as the other side left them, weighs little.
constexpr int64_t kRoundBytes = int64_t{32} << 20;
constexpr int kRounds = 61;

// The speed of one pass of the work over the clip as a share of memcpy's: rounds
// alternate the memcpy with the work, each timed by this thread's CPU time, and the
// figure is the median of the rounds' ratios, so that a change of load on the
// machine falls on both sides of a ratio rather than on one of them.
template <typename Pass>
double shareOfMemcpy(const Clip& clip, Pass& pass) {
    ClipCopy copy(clip);
    const int passes = static_cast<int>(std::max<int64_t>(1, kRoundBytes / clip.bytes));
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const int64_t copyNanoseconds = threadCpuNanosecondsOf(passes, copy);
        const int64_t workNanoseconds = threadCpuNanosecondsOf(passes, pass);
        ratios.push_back(static_cast<double>(copyNanoseconds) /
                         static_cast<double>(workNanoseconds));
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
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

// The figures of a benchmark whose timed loop made one pass of the work per
// iteration; the share of memcpy is measured here, after the loop.
template <typename Pass>
void report(benchmark::State& state, const Clip& clip, Pass& pass) {
    state.SetBytesProcessed(state.iterations() * clip.bytes);
    state.counters["frame_kB"] =
        static_cast<double>(clip.bytes) / static_cast<double>(clip.frames.size()) / 1024.0;
    state.counters["of_memcpy"] = shareOfMemcpy(clip, pass);
}

// The reference: one copy of every frame into a reused buffer (its of_memcpy shows
// how near to 1 the measure of the share comes).
void BM_Memcpy(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    ClipCopy copy(clip);
    for (auto _ : state) {
        copy();
    }
    report(state, clip, copy);
}

// Muxing alone: every frame into a packet the caller owns, ready to go out.
void BM_PsMux(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::MediaPacket packet;
    auto mux = [&] {
        for (const auto& frame : clip.frames) {
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                           frame.pts, frame.dts, packet);
            benchmark::DoNotOptimize(packet.data);
        }
    };
    for (auto _ : state) {
        mux();
    }
    report(state, clip, mux);
}

// What a media device and its RTP channel do per frame: mux into a program-stream
// packet, cut the packet into payloads (slices of the packet, sent behind their
// headers without another copy).
void BM_PsMuxAndRtpCut(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::CRtpPacker packer(av::kCodecPs);
    int64_t payloadBytes = 0;
    const av::RtpPacketCallback sink = [&payloadBytes](av::RtpPacket& rtp) {
        payloadBytes += rtp.size;
    };
    av::MediaPacket packet;
    packet.setType(av::MediaPacket::kProgramStream);
    auto muxAndCut = [&] {
        for (const auto& frame : clip.frames) {
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                           frame.pts, frame.dts, packet);
            packet.setPts(frame.dts);
            packer.pack(packet, kMaxPayload, sink);
        }
    };
    for (auto _ : state) {
        muxAndCut();
    }
    benchmark::DoNotOptimize(payloadBytes);
    report(state, clip, muxAndCut);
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
    auto input = [&] {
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
    };
    for (auto _ : state) {
        input();
    }
    if (sink->delivered != state.iterations() * static_cast<int64_t>(clip.frames.size())) {
        state.SkipWithError("the device did not deliver the clip");
    }
    report(state, clip, input);
    device.close();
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
