// Speed of the live media road on two 1080p25 H.264 clips made by ffmpeg at start
// (about 4 Mbit/s with B-frames, and about 30 Mbit/s): muxing frames into program
// stream, cutting the stream into 1400-byte RTP payloads, and a media device from
// inputPacket to a sink (its threads where the scheduler puts them, and both on one
// core). Each figure is also given as a share of a plain memcpy of the same frames
// measured in the same run (counter of_memcpy).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Counts what a media device delivers, and parks the device's thread once it has
// delivered every packet let go so far, until the caller lets more go. While the
// thread is parked the caller's inputPacket wakes nobody: the hand-over is left out
// of the time, as when the device thread is busy elsewhere under load. The caller
// does not sleep through the hand-over either: on a virtual machine a core that
// idles comes back with cold caches, which is the wake-up's cost, not the road's.
class ParkingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat&) override {}
    int onMediaPacket(av::MediaPacketPtr&) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (++delivered >= letGo) {
            deliveredSoFar.store(delivered, std::memory_order_release);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return letGo > delivered; });
        }
        return 0;
    }
    void onMediaEvent(int) override {}

    /// Lets the thread deliver up to `count` packets in all, and waits, yielding its
    /// core to others but never sleeping, until the thread has and is parked again.
    bool deliverUpTo(int64_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            letGo = count;
        }
        changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (deliveredSoFar.load(std::memory_order_acquire) < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        // The thread gives the lock up only in its wait: once we hold it, it is parked.
        std::lock_guard<std::mutex> lock(mutex);
        return true;
    }

    /// Lets the thread go for good, so that the device can stop it.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            letGo = std::numeric_limits<int64_t>::max();
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int64_t letGo = 0;
    int64_t delivered = 0;
    std::atomic<int64_t> deliveredSoFar{0};
};

// Keeps the calling thread, and the threads it starts meanwhile, on the first core
// it may run on, and gives it back its cores when it goes.
class OneCore {
public:
    OneCore() {
        pinned = pthread_getaffinity_np(pthread_self(), sizeof(before), &before) == 0;
        if (!pinned) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
    ~OneCore() {
        if (pinned) {
            pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
        }
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t before{};
    bool pinned = false;
};

// The device road: the application's inputPacket to a sink of the device, in
// batches small enough that the device's packet pool recycles every packet. The
// time is the caller's wall time in inputPacket, where the frame is muxed and
// queued; the device thread only hands the packet to its sinks.
void BM_DeviceRoad(benchmark::State& state, ClipSource source) {
    const Clip& clip = source();
    if (!ready(state, clip)) {
        return;
    }
    // Across cores (where the scheduler puts the two threads) the caller also finds
    // the queue's and the pool's lines where the device thread left them; on one
    // core it does not.
    std::unique_ptr<OneCore> oneCore;
    if (state.range(0) == 1) {
        oneCore = std::make_unique<OneCore>();
    }
    // The pool owns four packets: one stays with the parked thread.
    constexpr size_t kBatch = 3;
    const double reference = measureMemcpy(clip);
    gbt::CGbtMediaDevice device;
    MFormat format{};
    format.codec = MCODEC_H264;
    format.width = 1920;
    format.height = 1080;
    format.framerate = 25;
    format.clockRate = 90000;
    device.setMediaFormat(&format);
    auto sink = std::make_shared<ParkingSink>();
    device.addSink(sink);
    int64_t delivered = 0;
    for (auto _ : state) {
        std::chrono::steady_clock::duration inInput{};
        for (size_t first = 0; first < clip.frames.size(); first += kBatch) {
            const size_t last = std::min(first + kBatch, clip.frames.size());
            const auto begin = std::chrono::steady_clock::now();
            for (size_t i = first; i < last; ++i) {
                const auto& frame = clip.frames[i];
                MPacket packet{};
                packet.type = MPACKET_VIDEO;
                packet.data = frame.bytes.data();
                packet.size = static_cast<int32_t>(frame.bytes.size());
                packet.pts = frame.pts;
                packet.dts = frame.dts;
                packet.flags = MPACKET_FLAG_DTS | (frame.key ? MPACKET_FLAG_KEY : 0);
                device.inputPacket(&packet);
            }
            inInput += std::chrono::steady_clock::now() - begin;
            delivered += static_cast<int64_t>(last - first);
            if (!sink->deliverUpTo(delivered)) {
                state.SkipWithError("the device did not deliver the clip");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(inInput).count());
    }
    sink->release();
    device.close();
    // With manual time, the rate counters of report() are per second of that time.
    report(state, clip, reference);
}

BENCHMARK_CAPTURE(BM_Memcpy, 4M, clip4M);
BENCHMARK_CAPTURE(BM_PsMux, 4M, clip4M);
BENCHMARK_CAPTURE(BM_PsMuxAndRtpCut, 4M, clip4M);
BENCHMARK_CAPTURE(BM_DeviceRoad, 4M, clip4M)->ArgName("one_core")->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_Memcpy, 30M, clip30M);
BENCHMARK_CAPTURE(BM_PsMux, 30M, clip30M);
BENCHMARK_CAPTURE(BM_PsMuxAndRtpCut, 30M, clip30M);
BENCHMARK_CAPTURE(BM_DeviceRoad, 30M, clip30M)
    ->ArgName("one_core")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime();

}  // namespace
