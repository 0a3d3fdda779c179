#pragma once

// Program-stream record files made by the kit's own muxer, for the reader, source
// and channel tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CodecName.h"
#include "PSMuxer.h"
#include "PsFileEntry.h"
#include "TestSupport.h"

namespace records {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kFrameTicks = 3600;  // 25 frames per second at 90 kHz
constexpr int64_t kFrameUs = 40000;

/// An H.264 frame whose bytes name its number: a key frame carries SPS, PPS and an
/// IDR slice, another frame one slice. The filler never forms a start code.
inline Bytes frame(int number, bool key, size_t filler) {
    Bytes bytes;
    if (key) {
        bytes = {0, 0,    0,    1,    0x67, 0x42, 0x00, 0x1E, 0, 0,   0,
                 1, 0x68, 0xCE, 0x38, 0x80, 0,    0,    0,    1, 0x65};
    } else {
        bytes = {0, 0, 0, 1, 0x41};
    }
    bytes.push_back(static_cast<uint8_t>(number >> 8));
    bytes.push_back(static_cast<uint8_t>(number));
    bytes.insert(bytes.end(), filler, 0x55);
    return bytes;
}

/// The number a frame made by frame() carries, -1 for other bytes.
inline int frameNumber(const uint8_t* data, size_t size) {
    const size_t at = size > 21 && data[4] == 0x67 ? 21 : 5;
    return size >= at + 2 ? (data[at] << 8) | data[at + 1] : -1;
}

/// A record file of `count` frames numbered from `first`, 25 per second from
/// startPts (90 kHz), a key frame every `gop` frames, with G.711 units of 20 ms
/// between them when asked.
inline Bytes makeRecord(int first, int count, int64_t startPts, int gop = 25, size_t filler = 100,
                        bool audio = false) {
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, audio ? av::kCodecPcmAlaw : 0);
    av::MediaPacket packet;
    Bytes stream;
    const Bytes unit(160, 0xD5);
    for (int i = 0; i < count; ++i) {
        const int64_t pts = startPts + i * kFrameTicks;
        const Bytes bytes = frame(first + i, i % gop == 0, filler);
        muxer.muxVideo(bytes.data(), static_cast<int>(bytes.size()), i % gop == 0, pts, pts,
                       packet);
        stream.insert(stream.end(), packet.data, packet.data + packet.size);
        for (int k = 0; audio && k < 2; ++k) {
            muxer.muxAudio(unit.data(), 160, pts + k * kFrameTicks / 2, packet);
            stream.insert(stream.end(), packet.data, packet.data + packet.size);
        }
    }
    return stream;
}

inline av::PsFileEntry entry(const std::string& path, int64_t startTime, int32_t duration) {
    av::PsFileEntry e{};
    av::PsFileEntry::setPath(e, path.c_str());
    e.startTime = startTime;
    e.endTime = startTime + duration;
    e.duration = duration;
    return e;
}

}  // namespace records
