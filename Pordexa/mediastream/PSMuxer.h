#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteBuffer.h"
#include "MediaPacket.h"

namespace av {

/// Turns one video frame or one audio unit into MPEG-2 program stream bytes. Video
/// frames get a pack header; key frames also the system header and the program
/// stream map (with its CRC_32). A key frame of H.264 or HEVC gets one PES packet
/// sequence per NAL unit up to its first slice and one for the slices (a receiver
/// finds the parameter sets in PES packets of their own, and the slices, where
/// nothing new can follow, are not cut); a key frame of another codec one per
/// unit behind each start code; other frames one PES sequence for the whole frame.
/// Every unit of H.264 and HEVC leaves behind a four-byte start code: a three-byte
/// one gets a zero in front in the frame's copy (StartCodeWidening).
/// PES payloads are cut at 65520 bytes. Audio units get PES packets of stream 0xC0
/// only. The caller gives every call its 90 kHz time stamps (written modulo 2^33).
/// A video frame whose decoding time differs from its presentation time carries
/// both in its PES headers, and its pack's SCR is the decoding time.
///
/// Output goes either into the muxer's own buffer (valid until the next mux call,
/// reset or destruction) or straight into a packet the caller owns, so a frame is
/// copied once on its way out. Not thread-safe: one thread uses a muxer at a time.
class PSMuxer {
public:
    PSMuxer();
    PSMuxer(const PSMuxer&) = delete;
    PSMuxer& operator=(const PSMuxer&) = delete;
    virtual ~PSMuxer() = default;

    /// Stores the codec ids (0 = absent). False, nothing stored, when both are below 1.
    bool setCodec(int videoCodec, int audioCodec);
    /// Empties the output buffer.
    void reset();

    /// Muxes one video frame (Annex-B) with its presentation time only into the
    /// muxer's buffer. False for null data, size < 1, or when the output can't
    /// grow; else *out and *outSize give the program stream bytes.
    bool muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts, uint8_t** out,
                  int* outSize);
    /// Muxes one audio unit as PES packets only (no pack header) into the muxer's
    /// buffer. False when no audio codec is set, for null data, size < 1, or when the
    /// output can't grow.
    bool muxAudio(const uint8_t* data, int size, int64_t pts, uint8_t** out, int* outSize);

    /// Muxes one video frame into out's bytes (replacing them; type, time stamp and
    /// flags are left to the caller). dts == pts writes the presentation time only.
    /// False (out's bytes unspecified) for null data, size < 1, or when out can't grow.
    bool muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts, int64_t dts,
                  MediaPacket& out);
    /// Muxes one audio unit into out's bytes; false as the buffer form.
    bool muxAudio(const uint8_t* data, int size, int64_t pts, MediaPacket& out);

    /// A fixed 40-byte stream header block that some receivers expect before the
    /// stream; returns it and 40.
    bool getStreamHeader(uint8_t** out, int* outSize);

    /// The stream_type written in the program stream map for a codec id (0 unknown).
    static int streamType(int codec);

private:
    /// One run of frame bytes that goes out as a PES packet sequence of its own.
    struct Run {
        const uint8_t* data;
        size_t size;
    };

    /// Fills `runs` for the frame and gives the number of program-stream bytes it
    /// takes at most (each start code it widens is a byte more); 0 when that does
    /// not fit an int.
    size_t planVideo(const uint8_t* data, size_t size, bool keyFrame, bool withDts);
    size_t planAudio(const uint8_t* data, size_t size);
    /// Writes the planned frame; returns the end of what was written.
    uint8_t* writeVideo(uint8_t* to, bool keyFrame, int64_t pts, int64_t dts) const;
    uint8_t* writeRuns(uint8_t* to, uint8_t streamId, int64_t pts, int64_t dts, bool withDts) const;
    void splitUnits(const uint8_t* data, size_t size);
    bool isSlice(const uint8_t* unit, size_t size) const;
    void makeStreamMap();
    /// Makes room for total bytes in the muxer's buffer; false when it can't grow.
    bool reserveBuffer(size_t total);
    /// The buffer holds the bytes up to end; gives them through out and outSize.
    void fillBuffer(const uint8_t* end, uint8_t** out, int* outSize);

    comn::ByteBuffer buffer;
    int videoCodec = 0;
    int audioCodec = 0;
    std::vector<Run> runs;
    const uint8_t* frame = nullptr;  ///< the planned frame's first byte
    bool widenStartCodes = false;    ///< the planned frame's units leave behind 00 00 00 01
    uint8_t streamMap[24] = {};
    size_t streamMapSize = 0;
};

}  // namespace av
