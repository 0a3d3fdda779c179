#pragma once

#include <cstdint>
#include <string>

namespace av {

/// A stream's codecs, picture, rates and codec configuration. A plain value: the
/// gateway compiles the same layout, so the field order is fixed.
struct MediaFormat {
    int32_t duration = 0;  ///< milliseconds, 0 for live streams
    int32_t codec = 0;     ///< video codec id, 0 = no video
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;
    int32_t bitrate = 0;
    int32_t profile = 0;
    int32_t clockRate = 0;   ///< clock of the video time stamps in Hz
    int32_t audioCodec = 0;  ///< 0 = no audio
    int32_t audioProfile = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t sampleBits = 16;
    int32_t frameSize = 1024;
    int32_t audioBitrate = 0;
    int32_t audioClockRate = 0;  ///< clock of the audio time stamps in Hz
    std::string prop;            ///< video configuration (H.264: SPS and PPS behind 00 00 00 01)
    std::string config;          ///< audio configuration (AAC: AudioSpecificConfig)

    /// True when a video or an audio codec is set.
    bool isKnown() const { return codec != 0 || audioCodec != 0; }
};

}  // namespace av
