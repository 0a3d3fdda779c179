#pragma once

#include <cstdint>

#include "ByteBuffer.h"

namespace av {

/// Turns one video frame or one audio unit into MPEG-2 program stream bytes. Video
/// frames get a pack header; key frames also the system header and the program
/// stream map (with its CRC_32) and one PES packet sequence per NAL unit; other
/// frames one PES sequence for the whole frame. PES payloads are cut at 65520 bytes.
/// Audio units get PES packets of stream 0xC0 only. The caller gives every call its
/// 90 kHz time stamp (written modulo 2^33); only PTS is written.
///
/// One output buffer is reused: what a mux call returns stays valid until the next
/// mux call, reset or destruction. Not thread-safe: one thread uses a muxer.
class PSMuxer {
public:
    PSMuxer() = default;
    PSMuxer(const PSMuxer&) = delete;
    PSMuxer& operator=(const PSMuxer&) = delete;
    virtual ~PSMuxer() = default;

    /// Stores the codec ids (0 = absent). False, nothing stored, when both are below 1.
    bool setCodec(int videoCodec, int audioCodec);
    /// Empties the output buffer.
    void reset();

    /// Muxes one video frame (Annex-B). False for null data, size < 1, or when the
    /// output can't grow; else *out and *outSize give the program stream bytes.
    bool muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts, uint8_t** out,
                  int* outSize);
    /// Muxes one audio unit as PES packets only (no pack header). False when no audio
    /// codec is set, for null data, size < 1, or when the output can't grow.
    bool muxAudio(const uint8_t* data, int size, int64_t pts, uint8_t** out, int* outSize);
    /// A fixed 40-byte stream header block that some receivers expect before the
    /// stream; returns it and 40.
    bool getStreamHeader(uint8_t** out, int* outSize);

    /// The stream_type written in the program stream map for a codec id (0 unknown).
    static int streamType(int codec);

private:
    bool appendPackHeader(int64_t scr);
    bool appendSystemHeader();
    bool appendStreamMap();
    bool appendPes(uint8_t streamId, const uint8_t* data, size_t size, int64_t pts);
    bool appendUnits(const uint8_t* data, size_t size, int64_t pts);
    bool finish(uint8_t** out, int* outSize);

    comn::ByteBuffer buffer;
    int videoCodec = 0;
    int audioCodec = 0;
};

}  // namespace av
