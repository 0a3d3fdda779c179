#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
}

#include "NaluUtil.h"

namespace ffmpeg {

/// One NAL unit behind a start code: data (the NAL header byte), size (bytes
/// from there to the end of the buffer), type (header & 0x1F) and the length of
/// the start code (0, 3 or 4). A fresh record is all zero.
using NalUnit = av::NalUnit;

/// The gateway's toolbox around FFmpeg and H.264 elementary streams: release
/// functions for FFmpeg objects, typed getters for option dictionaries, and
/// byte-level H.264 helpers (start codes, NAL units, parameter sets in Annex-B
/// and avcC form, emulation-prevention bytes, the SDP texts
/// sprop-parameter-sets and profile-level-id). All operations are static,
/// stateless and may be called from any thread. The H.264 helpers check every
/// length they are given and never read outside it, however malformed the
/// bytes; pointer outputs may not be null (false or 0 when they are).
class Util {
public:
    virtual ~Util() = default;

    /// Release functions, usable as deleters of smart pointers; null is
    /// ignored. closeFormatContext is for a context opened by
    /// avformat_open_input (it closes the input and its I/O too).
    static void closeCodecContext(AVCodecContext* context);
    static void closeFormatContext(AVFormatContext* context);
    static void freeDict(AVDictionary* dictionary);
    static void freeAudioFifo(AVAudioFifo* fifo);
    static void freeFrame(AVFrame* frame);
    /// For a packet from av_packet_alloc: its data is unreferenced and the
    /// packet freed.
    static void freePacket(AVPacket* packet);
    static void closeAvio(AVIOContext* io);

    /// FFmpeg's text for an error code ("Connection refused", "Invalid data
    /// found when processing input"); a generic text for an unknown code.
    static std::string errorText(int code);

    /// When the key is in the dictionary and its value begins with a decimal
    /// number of the type's range (read independently of the locale), *out :=
    /// that number and true; otherwise false and *out untouched.
    static bool getDictInt(const AVDictionary* dictionary, const char* key, int* out);
    static bool getDictInt64(const AVDictionary* dictionary, const char* key, int64_t* out);
    static bool getDictValue(const AVDictionary* dictionary, const char* key, double* out);

    /// Makes the packet hold a private copy of len bytes of data: a packet
    /// without data gets a new buffer, a shared or short one is made writable
    /// and grown. 0, or FFmpeg's negative error (AVERROR(EINVAL) for a null
    /// packet, null data with a length, or a negative length).
    static int fillPacket(AVPacket* packet, const uint8_t* data, int len);

    /// True when len >= 4 and data begins with 00 00 01 or 00 00 00 01.
    static bool isStartCode(const uint8_t* data, size_t len);
    /// The first position p, pos <= p <= len - 5, where a start code begins; -1
    /// when there is none.
    static int findStartCode(const uint8_t* data, size_t len, size_t pos);
    /// Inserts 00 00 00 01 at the front; returns the string.
    static std::string& prependStartCode(std::string& bytes);

    /// SPS and PPS from extra data in Annex-B form (SPS then PPS, each behind a
    /// start code) or in avcC form. False (outputs untouched) for empty,
    /// truncated or malformed data, when the Annex-B SPS has no start code
    /// after it, or when no SPS or no PPS is found.
    static bool splitExtradata(const uint8_t* data, size_t len, std::string* sps, std::string* pps);
    static bool splitExtradata(const std::string& data, std::string* sps, std::string* pps);

    /// The NAL unit at data: behind a start code of 3 or 4 bytes, or, when the
    /// data does not begin with 00 00, behind the start-code length the record
    /// already holds (0 for a fresh record). False when data begins with 00 00
    /// and no start code, or when no header byte follows the start code.
    static bool findNalu(const uint8_t* data, size_t size, NalUnit* nal);

    /// Annex-B SPS + PPS as an avcC record; input without a leading start code
    /// is appended unchanged. False when there is no second start code or a set
    /// is empty or too long.
    static bool toAvcC(const uint8_t* data, size_t len, std::string* out);

    /// Appends the bytes without the emulation-prevention bytes (each 03 behind
    /// two 00 of the input); the number left out.
    static int removeEmulationPrevention(const uint8_t* data, size_t len, std::string* out);
    /// The same in place.
    static int removeEmulationPrevention(std::string& bytes);

    /// Writes an avcC record of one SPS and one PPS with the given profile and
    /// level, or with SPS bytes 1 and 3. False (out untouched) when a set is
    /// empty or longer than 65535 bytes, or too short for its profile and level.
    static bool makeAvcC(const std::string& sps, const std::string& pps, int profile, int level,
                         std::string* out);
    static bool makeAvcC(const std::string& sps, const std::string& pps, std::string* out);
    static bool makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                         std::string* out);

    /// A profile-level-id text: true when it has exactly 6 characters; then,
    /// when all 6 are hex digits, profile := byte 0 and level := byte 2.
    static bool parseProfileLevelId(const std::string& text, int* profile, int* level);
    /// Appends the bytes of the leading pairs of hex digits (either case);
    /// stops at the first other character, drops an unpaired last digit; the
    /// number of bytes appended.
    static int hexToBytes(const std::string& text, std::string* out);
    /// "base64(SPS),base64(PPS)" (each at most 1024 bytes). False for a null or
    /// empty text, a text without ',' or a part that is not base64.
    static bool parseSpropParameterSets(const char* text, size_t len, std::string* sps,
                                        std::string* pps);

    static bool isIdr(uint8_t header) { return naluType(header) == 5; }
    static int naluType(uint8_t header) { return header & 0x1F; }
};

}  // namespace ffmpeg
