#include "PSMuxer.h"

#include <limits>

#include "CodecName.h"
#include "Crc32.h"
#include "NaluUtil.h"

namespace av {

namespace {

constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr size_t kLargestPesPayload = 65520;
constexpr uint64_t kClockMask = (uint64_t{1} << 33) - 1;
constexpr uint32_t kScrExtension = 267;

constexpr uint8_t kStreamHeader[40] = {0x49, 0x4D, 0x4B, 0x48, 0x01, 0x01, 0x00, 0x00,
                                       0x02, 0x00, 0x00, 0x01, 0x11, 0x71, 0x01, 0x10,
                                       0x40, 0x1F, 0x00, 0x00, 0x00, 0xFA};

// Writes fields most significant bit first; each header is built in a small
// scratch area and then appended to the output.
class BitWriter {
public:
    void put(int bits, uint64_t value) {
        for (int i = bits - 1; i >= 0; --i) {
            current = static_cast<uint8_t>((current << 1) | ((value >> i) & 1));
            if (++filled == 8) {
                bytes[length++] = current;
                current = 0;
                filled = 0;
            }
        }
    }
    // Pads the last byte with zero bits.
    void flush() {
        if (filled > 0) {
            put(8 - filled, 0);
        }
    }
    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }

private:
    uint8_t bytes[128] = {};
    size_t length = 0;
    uint8_t current = 0;
    int filled = 0;
};

void putTimeStamp(BitWriter& bits, uint64_t clock) {
    bits.put(3, (clock >> 30) & 7);
    bits.put(1, 1);
    bits.put(15, (clock >> 15) & 0x7FFF);
    bits.put(1, 1);
    bits.put(15, clock & 0x7FFF);
    bits.put(1, 1);
}

}  // namespace

bool PSMuxer::setCodec(int video, int audio) {
    if (video < 1 && audio < 1) {
        return false;
    }
    videoCodec = video;
    audioCodec = audio;
    return true;
}

void PSMuxer::reset() { buffer.size = 0; }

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
    buffer.size = 0;
    bool done = appendPackHeader(pts);
    if (keyFrame) {
        done = done && appendSystemHeader() && appendStreamMap() &&
               appendUnits(data, static_cast<size_t>(size), pts);
    } else {
        done = done && appendPes(kVideoStreamId, data, static_cast<size_t>(size), pts);
    }
    return done && finish(out, outSize);
}

bool PSMuxer::muxAudio(const uint8_t* data, int size, int64_t pts, uint8_t** out, int* outSize) {
    if (audioCodec <= 0 || data == nullptr || size < 1) {
        return false;
    }
    buffer.size = 0;
    return appendPes(kAudioStreamId, data, static_cast<size_t>(size), pts) && finish(out, outSize);
}

bool PSMuxer::getStreamHeader(uint8_t** out, int* outSize) {
    if (out != nullptr) {
        *out = const_cast<uint8_t*>(kStreamHeader);
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int>(sizeof(kStreamHeader));
    }
    return true;
}

bool PSMuxer::appendPackHeader(int64_t scr) {
    BitWriter bits;
    bits.put(32, 0x000001BA);
    bits.put(2, 1);
    putTimeStamp(bits, static_cast<uint64_t>(scr) & kClockMask);
    bits.put(9, kScrExtension);
    bits.put(1, 1);
    bits.put(22, 0);  // program_mux_rate: the kit declares none
    bits.put(2, 3);
    bits.put(5, 0x1F);
    bits.put(3, 0);  // no stuffing
    return buffer.append(bits.data(), bits.size());
}

// Describes the video stream only, also when audio is muxed.
bool PSMuxer::appendSystemHeader() {
    BitWriter bits;
    bits.put(32, 0x000001BB);
    bits.put(16, 9);
    bits.put(1, 1);
    bits.put(22, 0);  // rate_bound
    bits.put(1, 1);
    bits.put(6, 0);  // audio_bound
    bits.put(1, 0);
    bits.put(1, 0);
    bits.put(1, 0);
    bits.put(1, 0);
    bits.put(1, 1);
    bits.put(5, 1);  // video_bound
    bits.put(1, 0);
    bits.put(7, 0x7F);
    bits.put(8, kVideoStreamId);
    bits.put(2, 3);
    bits.put(1, 1);    // buffer bound in units of 1024 bytes
    bits.put(13, 32);  // 32 KB
    return buffer.append(bits.data(), bits.size());
}

bool PSMuxer::appendStreamMap() {
    const int streams = (videoCodec != 0 ? 1 : 0) + (audioCodec != 0 ? 1 : 0);
    BitWriter bits;
    bits.put(32, 0x000001BC);
    bits.put(16, 4 * streams + 10);
    bits.put(1, 1);  // current_next_indicator
    bits.put(2, 3);
    bits.put(5, 0);  // version
    bits.put(7, 0x7F);
    bits.put(1, 1);
    bits.put(16, 0);  // program_stream_info_length
    bits.put(16, 4 * streams);
    if (videoCodec != 0) {
        bits.put(8, static_cast<uint64_t>(streamType(videoCodec)));
        bits.put(8, kVideoStreamId);
        bits.put(16, 0);
    }
    if (audioCodec != 0) {
        bits.put(8, static_cast<uint64_t>(streamType(audioCodec)));
        bits.put(8, kAudioStreamId);
        bits.put(16, 0);
    }
    bits.put(32, Crc32::mpeg(bits.data(), bits.size()));
    return buffer.append(bits.data(), bits.size());
}

bool PSMuxer::appendPes(uint8_t streamId, const uint8_t* data, size_t size, int64_t pts) {
    const uint64_t clock = static_cast<uint64_t>(pts) & kClockMask;
    do {
        const size_t chunk = size < kLargestPesPayload ? size : kLargestPesPayload;
        BitWriter bits;
        bits.put(24, 1);
        bits.put(8, streamId);
        bits.put(16, chunk + 8);
        bits.put(8, 0x84);  // '10', data_alignment_indicator
        bits.put(2, 2);     // PTS only
        bits.put(6, 0);
        bits.put(8, 5);
        bits.put(4, 2);
        putTimeStamp(bits, clock);
        if (!buffer.append(bits.data(), bits.size()) || !buffer.append(data, chunk)) {
            return false;
        }
        data += chunk;
        size -= chunk;
    } while (size > 0);
    return true;
}

// One PES sequence per NAL unit. Each unit runs to the next start code found at
// least 4 bytes into it, so the unit's own start code is never taken for the next.
bool PSMuxer::appendUnits(const uint8_t* data, size_t size, int64_t pts) {
    size_t begin = 0;
    while (begin < size) {
        const int next = NaluUtil::findStartCode(data + begin, size - begin, 4);
        const size_t end = next < 0 ? size : begin + static_cast<size_t>(next);
        if (!appendPes(kVideoStreamId, data + begin, end - begin, pts)) {
            return false;
        }
        begin = end;
    }
    return true;
}

bool PSMuxer::finish(uint8_t** out, int* outSize) {
    if (buffer.size > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    if (out != nullptr) {
        *out = buffer.data;
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int>(buffer.size);
    }
    return true;
}

}  // namespace av
