/*
 * Turns a media format's codec ids, picture size, rates and bit rate into the numeric slots of an
 * f= record, then renders that record as text through the gbtFeature functions. Audio codec ids go
 * through a small lookup table that gives both the codec code and its bit-rate code, and video
 * codec ids go through a switch. Ids neither knows leave their slots at 0, except in getAudioCode,
 * which falls back to 1. getFeatureText fills a record with toFeature and formats it into a
 * 1024-byte buffer.
 */
#include "GbtUtil.h"

#include "GbtFeature.h"

namespace {

/// The f= codes of the audio codecs f= can name, with their usual bit-rate codes.
struct AudioCode {
    int codecId;
    int code;
    int bitrateCode;
};

// PCMA and PCMU share code 1 and bit-rate code 8. The search is linear and the first row with a
// matching id wins.
const AudioCode kAudioCodes[] = {
    {MCODEC_PCMA, 1, 8},   {MCODEC_PCMU, 1, 8}, {MCODEC_G722, 4, 6},
    {MCODEC_G723_1, 2, 3}, {MCODEC_G729, 3, 3},
};

const AudioCode* findAudioCode(int codecId) {
    for (const AudioCode& row : kAudioCodes) {
        if (row.codecId == codecId) {
            return &row;
        }
    }
    return nullptr;
}

/// The f= video codec code; 0 (an empty slot) for no or an unknown codec.
int videoCode(int codecId) {
    switch (codecId) {
        case MCODEC_H264:
            return 2;
        case MCODEC_HEVC:
            return 5;
        case MCODEC_MPEG4:
            return 1;
        default:
            return 0;
    }
}

/// bit/s in whole kbit/s, rounded; 0 stays 0.
int kilobits(int bitsPerSecond) {
    if (bitsPerSecond <= 0) {
        return 0;
    }
    // Adding 500 before dividing rounds half up: 2047500 bit/s gives 2048, and 499 bit/s gives 0.
    // The 64-bit sum cannot overflow for bit rates near INT_MAX.
    return static_cast<int>((static_cast<int64_t>(bitsPerSecond) + 500) / 1000);
}

constexpr int kFeatureTextSize = 1024;

}  // namespace

int GbtUtil::getAudioCode(int codecId) {
    const AudioCode* row = findAudioCode(codecId);
    // An id not in the table gives 1 here, whereas toFeature leaves the audio slot at 0 for the
    // same id.
    return row != nullptr ? row->code : 1;
}

GBT_Feature& GbtUtil::toFeature(GBT_Feature& feature, const av::MediaFormat& format) {
    gbtFeatureInit(&feature);
    feature.videoCodec = videoCode(format.codec);
    feature.resolution = gbtFeatureToResolution(format.width, format.height);
    feature.frameRate = format.framerate;
    feature.bitrate = kilobits(format.bitrate);
    const AudioCode* audio = findAudioCode(format.audioCodec);
    feature.audioCodec = audio != nullptr ? audio->code : 0;
    feature.audioBitrate = audio != nullptr ? audio->bitrateCode : 0;
    // The sample rate is converted only when the codec has a code, so a stream without a known
    // audio codec claims no rate.
    feature.sampleRate = audio != nullptr ? gbtFeatureToSampleRate(format.sampleRate) : 0;
    return feature;
}

std::string GbtUtil::getFeatureText(const av::MediaFormat& format) {
    GBT_Feature feature;
    char text[kFeatureTextSize] = {};
    // toFeature returns the record it filled, so its result can be passed straight to the
    // formatter.
    gbtFeatureToString(&toFeature(feature, format), text, sizeof(text));
    return text;
}

std::string GbtUtil::getAudioFeatureText(const MAudioFormat& audio) {
    // Zero-initialised, so the returned string is empty if the formatter writes nothing.
    char text[kFeatureTextSize] = {};
    gbtFeatureAudioToString(text, sizeof(text), getAudioCode(audio.codec), 0, audio.sampleRate);
    return text;
}
