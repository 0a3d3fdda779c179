// Speed of the live media road: muxing 1080p H.264 frames into a program stream and
// cutting it into 1160-byte RTP payloads, beside a plain memcpy of the same bytes.
// The clip is made by ffmpeg when the benchmark starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CRtpPacker.h"
#include "CodecName.h"
#include "MediaPacket.h"
#include "NaluUtil.h"
#include "PSMuxer.h"

namespace {

constexpr int kMaxPayload = 1160;

struct Frame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// Cuts the clip at its access unit delimiters; frames with an IDR slice are key.
std::vector<Frame> splitFrames(const std::vector<uint8_t>& clip) {
    std::vector<Frame> frames;
    size_t pos = 0;
    while (pos < clip.size()) {
        const int next = av::NaluUtil::findStartCode(clip.data(), clip.size(), pos + 3);
        const size_t end = next < 0 ? clip.size() : static_cast<size_t>(next);
        av::NalUnit nal;
        if (av::NaluUtil::parseNalu(clip.data() + pos, end - pos, nal)) {
            if (nal.type == 9 || frames.empty()) {
                frames.emplace_back();
            }
            frames.back().key |= nal.type == 5;
            frames.back().bytes.insert(frames.back().bytes.end(), clip.begin() + pos,
                                       clip.begin() + end);
        }
        pos = end;
    }
    return frames;
}

const std::vector<Frame>& clipFrames() {
    static const std::vector<Frame> frames = [] {
        const char* base = std::getenv("TMPDIR");
        const std::string path =
            std::string(base != nullptr ? base : "/tmp") + "/pordexa-bench-1080p.h264";
        const std::string command =
            "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 "
            "-vf noise=alls=12:allf=t -frames:v 50 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -bf 0 -g 25 -b:v 8M -x264-params aud=1 -f h264 -y '" +
            path + "' > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return std::vector<Frame>();
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return splitFrames(clip);
    }();
    return frames;
}

int64_t clipBytes(const std::vector<Frame>& frames) {
    int64_t total = 0;
    for (const auto& f : frames) {
        total += static_cast<int64_t>(f.bytes.size());
    }
    return total;
}

// What a media device and its RTP channel do per frame: mux into PS, take the PS
// into a packet, cut the packet into payloads.
void BM_PsMuxAndRtpCut(benchmark::State& state) {
    const auto& frames = clipFrames();
    if (frames.empty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::CRtpPacker packer(av::kCodecPs);
    av::MediaPacket packet;
    packet.setType(av::MediaPacket::kProgramStream);
    int64_t payloadBytes = 0;
    const av::RtpPacketCallback sink = [&payloadBytes](av::RtpPacket& rtp) {
        payloadBytes += rtp.size;
    };
    int64_t pts = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            uint8_t* out = nullptr;
            int size = 0;
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key, pts,
                           &out, &size);
            packet.setData(out, static_cast<size_t>(size));
            packet.setPts(pts);
            packer.pack(packet, kMaxPayload, sink);
            pts += 3600;
        }
    }
    benchmark::DoNotOptimize(payloadBytes);
    state.SetBytesProcessed(state.iterations() * clipBytes(frames));
    state.counters["frame_kB"] =
        static_cast<double>(clipBytes(frames)) / static_cast<double>(frames.size()) / 1024.0;
}
BENCHMARK(BM_PsMuxAndRtpCut);

// Muxing alone, to show what the copy into the packet costs on top.
void BM_PsMux(benchmark::State& state) {
    const auto& frames = clipFrames();
    if (frames.empty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    int64_t pts = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            uint8_t* out = nullptr;
            int size = 0;
            muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key, pts,
                           &out, &size);
            benchmark::DoNotOptimize(out);
            pts += 3600;
        }
    }
    state.SetBytesProcessed(state.iterations() * clipBytes(frames));
}
BENCHMARK(BM_PsMux);

// The reference: one copy of every frame into a reused buffer.
void BM_Memcpy(benchmark::State& state) {
    const auto& frames = clipFrames();
    if (frames.empty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    size_t largest = 0;
    for (const auto& f : frames) {
        largest = std::max(largest, f.bytes.size());
    }
    std::vector<uint8_t> target(largest);
    for (auto _ : state) {
        for (const auto& frame : frames) {
            std::memcpy(target.data(), frame.bytes.data(), frame.bytes.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * clipBytes(frames));
}
BENCHMARK(BM_Memcpy);

}  // namespace
