#pragma once

// The media files the gateway's tests read, made by ffmpeg inside a scratch folder
// of the test program, each on first use: 320x240 H.264 (with B-frames) at 25
// frames/s, 2 s long (50 frames), a key frame every second, in the containers a
// camera archive or a recorder gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gateway_test {

class GatewayClips {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFrames = 50;
    static constexpr int64_t kFrameUs = 40000;

    /// The full path of one clip, made when first asked for; "" when ffmpeg could
    /// not make it (log() says why):
    /// - "h264_aac.mp4": H.264 and AAC;
    /// - "h264_pcma.mkv", "h264_pcma.flv": H.264 and G.711 A-law, 8 kHz mono;
    /// - "h264_data.ts": H.264 and a data track (the A-law that TS cannot name);
    /// - "h264_late_audio.mkv": as h264_pcma.mkv with the audio starting 0.5 s late;
    /// - "h264_raw.h264": the bare H.264 stream, whose frames carry no times;
    /// - "h264_long.ts": H.264 alone, 10 s;
    /// - "h264_pcma_cif_long.mkv": as h264_pcma.mkv at 352x288, 30 s.
    /// Any thread.
    static std::string path(const std::string& name);

    /// What ffmpeg said when it failed.
    static std::string log();
};

/// The NAL unit types of an Annex-B frame, in order; empty when it does not begin
/// with a start code.
std::vector<int> nalTypes(const uint8_t* bytes, size_t size);
std::vector<int> nalTypes(const std::string& frame);

}  // namespace gateway_test
