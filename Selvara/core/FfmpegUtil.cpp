/*
 * Thin static wrappers around FFmpeg and av::NaluUtil. The release functions hand FFmpeg's free
 * calls the address of their own parameter copy, and the three dictionary getters share one
 * template that parses a looked-up value. fillPacket copies bytes into a packet buffer it owns,
 * and the H.264 helpers forward to av::NaluUtil after refusing a null output pointer.
 */
#include "FfmpegUtil.h"

#include <cerrno>
#include <cstring>

#include "StringUtil.h"

namespace ffmpeg {

namespace {

// Shared by the three typed getters; the Number type decides how comn::readLeadingNumber reads the
// value.
template <typename Number>
bool getDictNumber(const AVDictionary* dictionary, const char* key, Number* out) {
    // A null key is never looked up; flags 0 asks av_dict_get for the first entry whose key
    // matches while ignoring case.
    const AVDictionaryEntry* entry =
        key != nullptr ? av_dict_get(dictionary, key, nullptr, 0) : nullptr;
    // Every check comes before the parse, so *out is written only by comn::readLeadingNumber, and
    // only when an entry with a value exists.
    return entry != nullptr && out != nullptr && entry->value != nullptr &&
           comn::readLeadingNumber(entry->value, *out);
}

}  // namespace

// Each release function passes the address of its own copy of the pointer, so FFmpeg nulls that
// copy and not the caller's pointer.
void Util::closeCodecContext(AVCodecContext* context) { avcodec_free_context(&context); }

void Util::closeFormatContext(AVFormatContext* context) { avformat_close_input(&context); }

void Util::freeDict(AVDictionary* dictionary) { av_dict_free(&dictionary); }

void Util::freeAudioFifo(AVAudioFifo* fifo) {
    // av_audio_fifo_free takes the pointer itself rather than its address; the check makes null a
    // no-op here.
    if (fifo != nullptr) {
        av_audio_fifo_free(fifo);
    }
}

void Util::freeFrame(AVFrame* frame) { av_frame_free(&frame); }

void Util::freePacket(AVPacket* packet) { av_packet_free(&packet); }

void Util::closeAvio(AVIOContext* io) { avio_closep(&io); }

std::string Util::errorText(int code) {
    // AV_ERROR_MAX_STRING_SIZE is FFmpeg's size for such texts; the zeroed buffer keeps the result
    // terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

bool Util::getDictInt(const AVDictionary* dictionary, const char* key, int* out) {
    return getDictNumber(dictionary, key, out);
}

bool Util::getDictInt64(const AVDictionary* dictionary, const char* key, int64_t* out) {
    return getDictNumber(dictionary, key, out);
}

bool Util::getDictValue(const AVDictionary* dictionary, const char* key, double* out) {
    return getDictNumber(dictionary, key, out);
}

int Util::fillPacket(AVPacket* packet, const uint8_t* data, int len) {
    // A negative len, or null data with bytes to copy, is refused before anything is allocated;
    // null data with len 0 passes and leaves an empty packet.
    if (packet == nullptr || len < 0 || (data == nullptr && len > 0)) {
        return AVERROR(EINVAL);
    }
    int result = 0;
    // A packet without data gets a new buffer of exactly len bytes, plus FFmpeg's padding.
    if (packet->data == nullptr) {
        result = av_new_packet(packet, len);
    } else {
        // The buffer may be shared with another packet: copy before writing.
        result = av_packet_make_writable(packet);
        // A buffer already long enough is reused as it is; a short one grows by the difference, so
        // size 10 and len 16 grow by 6.
        if (result >= 0 && packet->size < len) {
            result = av_grow_packet(packet, len - packet->size);
        }
    }
    if (result < 0) {
        return result;
    }
    if (len > 0) {
        std::memcpy(packet->data, data, static_cast<size_t>(len));
    }
    // Set last because a reused buffer may be longer than len; the bytes past len stay allocated
    // but fall outside the packet.
    packet->size = len;
    return 0;
}

bool Util::isStartCode(const uint8_t* data, size_t len) {
    return av::NaluUtil::isStartCode(data, len);
}

int Util::findStartCode(const uint8_t* data, size_t len, size_t pos) {
    return av::NaluUtil::findStartCode(data, len, pos);
}

std::string& Util::prependStartCode(std::string& bytes) {
    return av::NaluUtil::prependStartCode(bytes);
}

bool Util::splitExtradata(const uint8_t* data, size_t len, std::string* sps, std::string* pps) {
    std::string foundSps;
    std::string foundPps;
    // Both sets go to locals first, so the outputs change only on full success; an empty SPS or
    // PPS counts as failure even when the split itself succeeds.
    if (sps == nullptr || pps == nullptr ||
        !av::NaluUtil::splitParameterSets(data, len, foundSps, foundPps) || foundSps.empty() ||
        foundPps.empty()) {
        return false;
    }
    *sps = foundSps;
    *pps = foundPps;
    return true;
}

bool Util::splitExtradata(const std::string& data, std::string* sps, std::string* pps) {
    // The string's bytes are viewed as uint8_t, and its size, not a terminator, bounds the read.
    return splitExtradata(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sps, pps);
}

bool Util::findNalu(const uint8_t* data, size_t size, NalUnit* nal) {
    // From here on, each wrapper refuses a null output pointer before calling av::NaluUtil and
    // returns false or 0 instead.
    return nal != nullptr && av::NaluUtil::parseNalu(data, size, *nal);
}

bool Util::toAvcC(const uint8_t* data, size_t len, std::string* out) {
    return out != nullptr && av::NaluUtil::toAvcC(data, len, *out);
}

int Util::removeEmulationPrevention(const uint8_t* data, size_t len, std::string* out) {
    // A null output gives 0, which reads the same as input without emulation-prevention bytes.
    return out != nullptr ? av::NaluUtil::removeEmulation(data, len, *out) : 0;
}

int Util::removeEmulationPrevention(std::string& bytes) {
    return av::NaluUtil::removeEmulation(bytes);
}

bool Util::makeAvcC(const std::string& sps, const std::string& pps, int profile, int level,
                    std::string* out) {
    return out != nullptr && av::NaluUtil::makeAvcC(sps, pps, profile, level, *out);
}

bool Util::makeAvcC(const std::string& sps, const std::string& pps, std::string* out) {
    return out != nullptr && av::NaluUtil::makeAvcC(sps, pps, *out);
}

bool Util::makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                    std::string* out) {
    return out != nullptr && av::NaluUtil::makeAvcC(sps, spsLen, pps, ppsLen, *out);
}

bool Util::parseProfileLevelId(const std::string& text, int* profile, int* level) {
    return profile != nullptr && level != nullptr &&
           av::NaluUtil::parseProfileLevelId(text, *profile, *level);
}

int Util::hexToBytes(const std::string& text, std::string* out) {
    return out != nullptr ? av::NaluUtil::hexDecode(text, *out) : 0;
}

bool Util::parseSpropParameterSets(const char* text, size_t len, std::string* sps,
                                   std::string* pps) {
    return sps != nullptr && pps != nullptr &&
           av::NaluUtil::parseSpropParameterSets(text, len, *sps, *pps);
}

}  // namespace ffmpeg
