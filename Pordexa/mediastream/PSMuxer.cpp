/*
 * Wraps video and audio frames into an MPEG program stream. Each call first plans the frame into
 * byte runs and an output size, then writes. Video gets a pack header, on key frames the fixed
 * system header and a stream map built from the codec pair, then PES packets; audio gets PES
 * packets only. H.264 and HEVC payloads pass through StartCodeWidening. Output goes either into
 * the muxer's own buffer, which the next call overwrites, or into a caller's MediaPacket.
 * planVideo or planAudio must run right before the write, because runs, frame and widenStartCodes
 * carry over between the two steps.
 */
#include "PSMuxer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "CodecName.h"
#include "Crc32.h"
#include "NaluUtil.h"
#include "StartCodeWidening.h"

namespace av {

namespace {

constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
// 65520 plus the 13 header bytes of a DTS packet that follow the length field is 65533, which
// still fits the 16-bit PES length.
constexpr size_t kLargestPesPayload = 65520;
// Time stamps are 33 bits; higher bits are dropped.
constexpr uint64_t kClockMask = (uint64_t{1} << 33) - 1;
constexpr uint32_t kScrExtension = 267;
constexpr size_t kPackHeaderSize = 14;
// 9 fixed bytes plus 5 for each stamp.
constexpr size_t kPesHeaderSize = 14;         // with PTS
constexpr size_t kPesHeaderWithDtsSize = 19;  // with PTS and DTS
constexpr uint8_t kPtsOnlyPrefix = 0x2;
constexpr uint8_t kPtsPrefix = 0x3;
constexpr uint8_t kDtsPrefix = 0x1;

// It describes the video stream only, also when audio is muxed: rate_bound 0,
// audio_bound 0, video_bound 1, stream 0xE0 with a 32 KB buffer bound.
constexpr uint8_t kSystemHeader[15] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x00,
                                       0x01, 0x00, 0x21, 0x7F, 0xE0, 0xE0, 0x20};

constexpr uint8_t kStreamHeader[40] = {0x49, 0x4D, 0x4B, 0x48, 0x01, 0x01, 0x00, 0x00,
                                       0x02, 0x00, 0x00, 0x01, 0x11, 0x71, 0x01, 0x10,
                                       0x40, 0x1F, 0x00, 0x00, 0x00, 0xFA};

// pack_start_code, '01', the SCR base in three parts and its extension, each part
// closed by a marker bit, program_mux_rate 0 (the kit declares none), two marker
// bits, reserved bits and no stuffing.
uint8_t* putPackHeader(uint8_t* to, uint64_t scr) {
    to[0] = 0x00;
    to[1] = 0x00;
    to[2] = 0x01;
    to[3] = 0xBA;
    // Byte 4 holds 01, SCR bits 32 to 30, a marker, then SCR bits 29 and 28; 0x44 supplies the
    // leading 01 and the marker.
    to[4] = static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    to[5] = static_cast<uint8_t>(scr >> 20);
    to[6] = static_cast<uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03));
    to[7] = static_cast<uint8_t>(scr >> 5);
    to[8] = static_cast<uint8_t>(0x04 | ((scr << 3) & 0xF8) | ((kScrExtension >> 7) & 0x03));
    to[9] = static_cast<uint8_t>(((kScrExtension << 1) & 0xFE) | 0x01);
    // program_mux_rate spans bytes 10 to 12 and ends in two marker bits (the 03); F8 is five
    // reserved bits and a stuffing length of 0.
    to[10] = 0x00;
    to[11] = 0x00;
    to[12] = 0x03;
    to[13] = 0xF8;
    return to + kPackHeaderSize;
}

// A 33-bit time stamp behind a 4-bit prefix, in three parts each closed by a marker.
uint8_t* putTimeStamp(uint8_t* to, uint8_t prefix, uint64_t clock) {
    // Example: clock 1 with prefix 2 writes 21 00 01 00 03.
    to[0] = static_cast<uint8_t>((prefix << 4) | ((clock >> 29) & 0x0E) | 0x01);
    to[1] = static_cast<uint8_t>(clock >> 22);
    to[2] = static_cast<uint8_t>(((clock >> 14) & 0xFE) | 0x01);
    to[3] = static_cast<uint8_t>(clock >> 7);
    to[4] = static_cast<uint8_t>(((clock << 1) & 0xFE) | 0x01);
    return to + 5;
}

// '10', no scrambling, data_alignment_indicator set; PTS, or PTS and DTS.
uint8_t* putPesHeader(uint8_t* to, uint8_t streamId, size_t chunk, uint64_t pts, uint64_t dts,
                      bool withDts) {
    // The PES length counts the bytes after its own field: a 100-byte chunk with PTS only gives
    // 100 + 14 - 6 = 108.
    const size_t length = chunk + (withDts ? kPesHeaderWithDtsSize : kPesHeaderSize) - 6;
    to[0] = 0x00;
    to[1] = 0x00;
    to[2] = 0x01;
    to[3] = streamId;
    to[4] = static_cast<uint8_t>(length >> 8);
    to[5] = static_cast<uint8_t>(length);
    to[6] = 0x84;
    if (!withDts) {
        // 80 with header-data length 5 for a PTS alone; C0 with length 10 below for both stamps.
        to[7] = 0x80;
        to[8] = 0x05;
        return putTimeStamp(to + 9, kPtsOnlyPrefix, pts);
    }
    to[7] = 0xC0;
    to[8] = 0x0A;
    return putTimeStamp(putTimeStamp(to + 9, kPtsPrefix, pts), kDtsPrefix, dts);
}

// The bytes of the PES packets that carry `size` payload bytes (at least one
// packet, as for an empty run).
uint64_t pesBytes(size_t size, bool withDts) {
    // Example: 70000 bytes without DTS need two packets, 2 × 14 + 70000 = 70028 bytes.
    const uint64_t packets = size == 0 ? 1 : (size + kLargestPesPayload - 1) / kLargestPesPayload;
    return packets * (withDts ? kPesHeaderWithDtsSize : kPesHeaderSize) + size;
}

}  // namespace

PSMuxer::PSMuxer() { makeStreamMap(); }

bool PSMuxer::setCodec(int video, int audio) {
    // Rejected only when neither codec is positive; both are then stored as given and the stream
    // map is rebuilt.
    if (video < 1 && audio < 1) {
        return false;
    }
    videoCodec = video;
    audioCodec = audio;
    makeStreamMap();
    return true;
}

void PSMuxer::reset() { buffer.size = 0; }

// stream_type values for the stream map; an unlisted codec maps to 0, which makeStreamMap still
// writes for any nonzero codec.
int PSMuxer::streamType(int codec) {
    switch (codec) {
        case kCodecH264:
            return 0x1B;
        case kCodecHevc:
            return 0x24;
        case kCodecMpeg2Video:
            return 0x02;
        case kCodecMpeg4:
            return 0x10;
        case kCodecAac:
            return 0x0F;
        case kCodecMp3:
            return 0x04;
        case kCodecAc3:
            return 0x81;
        case kCodecPcmAlaw:
            return 0x90;
        case kCodecPcmMulaw:
            return 0x91;
        default:
            return 0;
    }
}

bool PSMuxer::muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts, uint8_t** out,
                       int* outSize) {
    if (data == nullptr || size < 1) {
        return false;
    }
    // This form writes no DTS, so pts also drives the SCR.
    const size_t total = planVideo(data, static_cast<size_t>(size), keyFrame, false);
    if (!reserveBuffer(total)) {
        return false;
    }
    fillBuffer(writeVideo(buffer.data, keyFrame, pts, pts), out, outSize);
    return true;
}

bool PSMuxer::muxAudio(const uint8_t* data, int size, int64_t pts, uint8_t** out, int* outSize) {
    if (audioCodec <= 0 || data == nullptr || size < 1) {
        return false;
    }
    if (!reserveBuffer(planAudio(data, static_cast<size_t>(size)))) {
        return false;
    }
    // Audio gets no pack header, only PES packets carrying its PTS.
    fillBuffer(writeRuns(buffer.data, kAudioStreamId, pts, pts, false), out, outSize);
    return true;
}

bool PSMuxer::muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts, int64_t dts,
                       MediaPacket& out) {
    if (data == nullptr || size < 1) {
        return false;
    }
    // A DTS is written only when the stamps differ in their 33 bits; when they match, pts is
    // passed for dts so that writeVideo's own pts != dts test agrees with the size planned here.
    const bool withDts =
        (static_cast<uint64_t>(pts) & kClockMask) != (static_cast<uint64_t>(dts) & kClockMask);
    const size_t total = planVideo(data, static_cast<size_t>(size), keyFrame, withDts);
    // Emptied first, so that growing the packet copies none of its old bytes.
    if (total == 0 || !out.resize(0) || !out.resize(total)) {
        return false;
    }
    uint8_t* const begin = out.buffer.data();
    const uint8_t* const end = writeVideo(begin, keyFrame, pts, withDts ? dts : pts);
    // With widened start codes total is only a bound, so the packet is trimmed to the bytes
    // actually written.
    return out.resize(static_cast<size_t>(end - begin));
}

bool PSMuxer::muxAudio(const uint8_t* data, int size, int64_t pts, MediaPacket& out) {
    if (audioCodec <= 0 || data == nullptr || size < 1) {
        return false;
    }
    const size_t total = planAudio(data, static_cast<size_t>(size));
    // For audio the planned size is exact, so no trim follows.
    if (total == 0 || !out.resize(0) || !out.resize(total)) {
        return false;
    }
    writeRuns(out.buffer.data(), kAudioStreamId, pts, pts, false);
    return true;
}

// The caller receives the constant table itself and must not write through the pointer.
bool PSMuxer::getStreamHeader(uint8_t** out, int* outSize) {
    if (out != nullptr) {
        *out = const_cast<uint8_t*>(kStreamHeader);
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int>(sizeof(kStreamHeader));
    }
    return true;
}

size_t PSMuxer::planVideo(const uint8_t* data, size_t size, bool keyFrame, bool withDts) {
    runs.clear();
    if (keyFrame) {
        // Only key frames are split into units; any other frame is one run.
        splitUnits(data, size);
    } else {
        runs.push_back(Run{data, size});
    }
    frame = data;
    // Some receivers cut units only at 00 00 00 01.
    widenStartCodes = videoCodec == kCodecH264 || videoCodec == kCodecHevc;
    // Key frames also carry the system header and the stream map.
    uint64_t total = kPackHeaderSize + (keyFrame ? sizeof(kSystemHeader) + streamMapSize : 0);
    for (const Run& run : runs) {
        total += pesBytes(widenStartCodes ? StartCodeWidening::widenedBound(run.size) : run.size,
                          withDts);
    }
    // 0 marks a size beyond int; every caller treats 0 as failure.
    return total > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? 0 : total;
}

size_t PSMuxer::planAudio(const uint8_t* data, size_t size) {
    runs.clear();
    runs.push_back(Run{data, size});
    frame = data;
    // Audio is never widened, so its planned size is exact.
    widenStartCodes = false;
    const uint64_t total = pesBytes(size, false);
    return total > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? 0 : total;
}

uint8_t* PSMuxer::writeVideo(uint8_t* to, bool keyFrame, int64_t pts, int64_t dts) const {
    // The SCR follows the decoding time: a receiver must have the frame by then.
    to = putPackHeader(to, static_cast<uint64_t>(dts) & kClockMask);
    if (keyFrame) {
        std::memcpy(to, kSystemHeader, sizeof(kSystemHeader));
        to += sizeof(kSystemHeader);
        std::memcpy(to, streamMap, streamMapSize);
        to += streamMapSize;
    }
    return writeRuns(to, kVideoStreamId, pts, dts, pts != dts);
}

uint8_t* PSMuxer::writeRuns(uint8_t* to, uint8_t streamId, int64_t pts, int64_t dts,
                            bool withDts) const {
    const uint64_t ptsClock = static_cast<uint64_t>(pts) & kClockMask;
    const uint64_t dtsClock = static_cast<uint64_t>(dts) & kClockMask;
    const size_t headerSize = withDts ? kPesHeaderWithDtsSize : kPesHeaderSize;
    // Widening is given the frame start recorded by the last plan call.
    StartCodeWidening widening(frame);
    for (const Run& run : runs) {
        const uint8_t* from = run.data;
        const uint8_t* const end = run.data + run.size;
        // Each PES header is written once its payload is there and its length known.
        do {
            uint8_t* const payload = to + headerSize;
            uint8_t* payloadEnd = payload;
            if (widenStartCodes) {
                // Fills at most kLargestPesPayload bytes and moves from and payloadEnd forward;
                // the loop ends once from reaches the run's end.
                widening.copy(from, end, payloadEnd, payload + kLargestPesPayload);
            } else {
                const size_t chunk = std::min(static_cast<size_t>(end - from), kLargestPesPayload);
                std::memcpy(payload, from, chunk);
                from += chunk;
                payloadEnd += chunk;
            }
            putPesHeader(to, streamId, static_cast<size_t>(payloadEnd - payload), ptsClock,
                         dtsClock, withDts);
            to = payloadEnd;
        } while (from < end);
    }
    return to;
}

// One run per NAL unit up to the first slice, then one for the rest of the frame.
// Each unit runs to the next start code found at least 4 bytes into it, so the
// unit's own start code is never taken for the next.
void PSMuxer::splitUnits(const uint8_t* data, size_t size) {
    size_t begin = 0;
    while (begin < size) {
        // Example: SPS, PPS and an IDR slice in H.264 give three runs, the last covering the slice
        // and everything after it.
        if (isSlice(data + begin, size - begin)) {
            runs.push_back(Run{data + begin, size - begin});
            return;
        }
        // from 4 skips the unit's own start code; a rest under 5 bytes finds none, so the unit
        // runs to the frame end.
        const int next = NaluUtil::findStartCode(data + begin, size - begin, 4);
        const size_t end = next < 0 ? size : begin + static_cast<size_t>(next);
        runs.push_back(Run{data + begin, end - begin});
        begin = end;
    }
}

// Whether the unit (behind its start code) is a coded slice of H.264 or HEVC,
// after which a key frame holds no further parameter set.
bool PSMuxer::isSlice(const uint8_t* unit, size_t size) const {
    if (videoCodec != kCodecH264 && videoCodec != kCodecHevc) {
        return false;
    }
    size_t zeros = 0;
    while (zeros < size && unit[zeros] == 0) {
        ++zeros;
    }
    // Needs at least two zeros, then 01, then a header byte.
    if (zeros < 2 || zeros + 1 >= size || unit[zeros] != 1) {
        return false;
    }
    const uint8_t header = unit[zeros + 1];
    if (videoCodec == kCodecH264) {
        const int type = header & 0x1F;
        return type >= 1 && type <= 5;
    }
    // HEVC keeps the type in bits 6 to 1 of the first header byte; types 0 to 31 are the
    // coded-slice range.
    return ((header >> 1) & 0x3F) <= 31;
}

void PSMuxer::makeStreamMap() {
    // A codec of 0 is left out of the map, and the lengths follow the count.
    const int streams = (videoCodec != 0 ? 1 : 0) + (audioCodec != 0 ? 1 : 0);
    uint8_t* to = streamMap;
    // With both codecs, byte 5 is 18 (flags 2, info length 2, map length 2, two entries of 4, CRC
    // 4) and the whole map is 6 + 18 = 24 bytes.
    const uint8_t head[12] = {0x00,
                              0x00,
                              0x01,
                              0xBC,
                              0x00,
                              static_cast<uint8_t>(4 * streams + 10),
                              0xE0,  // current_next_indicator, version 0
                              0xFF,
                              0x00,  // program_stream_info_length
                              0x00,
                              0x00,  // elementary_stream_map_length
                              static_cast<uint8_t>(4 * streams)};
    std::memcpy(to, head, sizeof(head));
    to += sizeof(head);
    const struct {
        int codec;
        uint8_t streamId;
    } entries[] = {{videoCodec, kVideoStreamId}, {audioCodec, kAudioStreamId}};
    for (const auto& entry : entries) {
        if (entry.codec != 0) {
            to[0] = static_cast<uint8_t>(streamType(entry.codec));
            to[1] = entry.streamId;
            to[2] = 0x00;
            to[3] = 0x00;
            to += 4;
        }
    }
    // The CRC covers the map from its start code through the last entry and is stored high byte
    // first.
    const uint32_t crc = Crc32::mpeg(streamMap, static_cast<size_t>(to - streamMap));
    to[0] = static_cast<uint8_t>(crc >> 24);
    to[1] = static_cast<uint8_t>(crc >> 16);
    to[2] = static_cast<uint8_t>(crc >> 8);
    to[3] = static_cast<uint8_t>(crc);
    // The size includes the four CRC bytes.
    streamMapSize = static_cast<size_t>(to + 4 - streamMap);
}

bool PSMuxer::reserveBuffer(size_t total) {
    // The size is reset before reserving; a total of 0, from an oversized plan, fails.
    buffer.size = 0;
    return total != 0 && buffer.reserve(total);
}

void PSMuxer::fillBuffer(const uint8_t* end, uint8_t** out, int* outSize) {
    const size_t total = static_cast<size_t>(end - buffer.data);
    buffer.size = static_cast<uint32_t>(total);
    // A zero byte follows the output, outside the reported size.
    buffer.data[total] = 0;
    if (out != nullptr) {
        *out = buffer.data;
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int>(total);
    }
}

}  // namespace av
