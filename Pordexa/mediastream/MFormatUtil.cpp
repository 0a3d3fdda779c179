/*
 * Copies the numeric fields between MFormat and MediaFormat and manages the two byte blocks an
 * MFormat can carry. toMediaFormat copies blocks into the MediaFormat's strings, while
 * fromMediaFormat only points at those strings. copy and setProp give the record blocks from
 * new[], and clear releases them with delete[]. clear deletes whatever prop and config hold, so
 * it, and copy and setProp that call it, need records whose blocks are null or came from
 * duplicate.
 */
#include "MFormatUtil.h"

#include <cstring>

#include "StringUtil.h"

namespace av {

namespace {

// A block of the record's own, or null for an empty one.
uint8_t* duplicate(const uint8_t* bytes, int length) {
    // An empty block becomes null rather than a zero-length allocation, and callers use the null
    // to keep the size at 0.
    if (bytes == nullptr || length <= 0) {
        return nullptr;
    }
    auto* block = new uint8_t[static_cast<size_t>(length)];
    std::memcpy(block, bytes, static_cast<size_t>(length));
    return block;
}

void assignBlock(std::string& target, const uint8_t* bytes, int32_t size) {
    // An absent or empty block leaves the target string as it was instead of emptying it.
    if (bytes != nullptr && size > 0) {
        target.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    }
}

// The record's blocks are plain bytes of the C interface; the pointer is not const
// there, although nothing writes through a pointer into a MediaFormat.
uint8_t* pointInto(const std::string& bytes) {
    // The pointer is valid only while the string lives unchanged. An empty string gives a pointer
    // to its terminator, not null, with size 0.
    return reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
}

}  // namespace

void MFormatUtil::toMediaFormat(const MFormat& source, MediaFormat& format) {
    format.codec = source.codec;
    format.width = source.width;
    format.height = source.height;
    format.framerate = source.framerate;
    format.profile = source.profile;
    format.clockRate = source.clockRate;
    format.audioCodec = source.audioCodec;
    format.channels = source.channels;
    format.sampleRate = source.sampleRate;
    format.audioProfile = source.audioProfile;
    format.audioClockRate = source.audioClockRate;
    format.bitrate = source.bitrate;
    format.audioBitrate = source.audioBitrate;
    assignBlock(format.prop, source.prop, source.propSize);
    assignBlock(format.config, source.config, source.configSize);
}

void MFormatUtil::fromMediaFormat(MFormat& target, const MediaFormat& format) {
    target.codec = format.codec;
    target.width = format.width;
    target.height = format.height;
    target.framerate = format.framerate;
    target.profile = format.profile;
    target.clockRate = format.clockRate;
    target.audioCodec = format.audioCodec;
    target.channels = format.channels;
    target.sampleRate = format.sampleRate;
    target.audioProfile = format.audioProfile;
    target.audioClockRate = format.audioClockRate;
    target.propSize = static_cast<int32_t>(format.prop.size());
    target.prop = pointInto(format.prop);
    target.configSize = static_cast<int32_t>(format.config.size());
    target.config = pointInto(format.config);
}

void MFormatUtil::copy(const MFormat& source, MFormat& target) {
    // Copying a record onto itself would free its blocks in clear before duplicate reads them.
    if (&source == &target) {
        return;
    }
    // The old blocks must go first, because the assignment below overwrites the only pointers to
    // them.
    clear(target);
    // The assignment briefly copies source's pointers, and the next two lines replace them with
    // fresh copies so the two records never share a block.
    target = source;
    target.prop = duplicate(source.prop, source.propSize);
    target.config = duplicate(source.config, source.configSize);
    // duplicate gives null for a null block or a size of 0 or less, so a propSize of -1 becomes 0
    // and a null pointer always comes with size 0.
    if (target.prop == nullptr) {
        target.propSize = 0;
    }
    if (target.config == nullptr) {
        target.configSize = 0;
    }
}

void MFormatUtil::clear(MFormat& format) {
    // delete[] on null does nothing, so a record can be cleared twice.
    delete[] format.prop;
    delete[] format.config;
    format.prop = nullptr;
    format.config = nullptr;
    format.propSize = 0;
    format.configSize = 0;
}

void MFormatUtil::setProp(MFormat& format, const uint8_t* bytes, int length) {
    // clear frees both blocks, so setting prop also drops config.
    clear(format);
    format.prop = duplicate(bytes, length);
    if (format.prop != nullptr) {
        // When nothing was copied, propSize keeps the 0 that clear left.
        format.propSize = length;
    }
}

void MFormatUtil::setProp(MFormat& format, const std::string& bytes) {
    setProp(format, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string MFormatUtil::toString(const MFormat& format) {
    // H.264 at 1920x1080 with mono A-law at 8000 Hz gives "video:28,1920,1080,
    // audio:65543,1,8000".
    return comn::format("video:%d,%d,%d, audio:%d,%d,%d", format.codec, format.width, format.height,
                        format.audioCodec, format.channels, format.sampleRate);
}

}  // namespace av
