// The SDP f= field of GB/T 28181: its code tables, writers and reader.

#include <algorithm>
#include <string>
#include <string_view>

#include "FeatureText.h"
#include "GbtFeature.h"

namespace {

struct Resolution {
    int code;
    int width;
    int height;
};

const Resolution kResolutions[] = {{1, 176, 144}, {2, 352, 288},  {3, 704, 576},
                                   {4, 720, 576}, {5, 1280, 720}, {6, 1920, 1080}};

struct CodeValue {
    int code;
    int value;
};

/// Audio bit-rate codes and their bit/s, in code order.
const CodeValue kAudioBitrates[] = {{1, 5300},  {2, 6300},  {3, 8000},  {4, 16000},
                                    {5, 24000}, {6, 32000}, {7, 48000}, {8, 64000}};

/// Sample-rate codes and their rates in Hz.
const CodeValue kSampleRates[] = {{1, 8000}, {2, 14000}, {3, 16000}, {4, 32000}};

/// The f= audio codec codes.
enum { kG711 = 1, kG723 = 2, kG729 = 3, kG7221 = 4 };

/// The highest audio bit-rate code (64 kbit/s).
constexpr int kTopAudioBitrate = 8;

constexpr size_t kVideoSlots = 5;
constexpr size_t kAudioSlots = 3;

/// Appends "/" and the value, or "/" alone for an empty slot (0 or less).
void appendSlot(std::string& text, int value) {
    text += '/';
    if (value > 0) {
        gbt::appendNumber(text, value);
    }
}

/// Reads the slots of text into fields in order; true when every field got one.
bool readSlots(std::string_view text, int32_t* const* fields, size_t fieldCount) {
    gbt::SlotReader reader(text);
    std::string_view slot;
    size_t count = 0;
    while (count < fieldCount && reader.next(slot)) {
        *fields[count++] = gbt::readNumber(slot, false);
    }
    return count == fieldCount;
}

/// The video slots of the part before the audio marker: everything after the
/// first '/' ("v/"); false when there is no '/'. The kit's own texts put a '/'
/// before the "a" too ("/500/a"), the standard's do not ("/500a"): drop it.
bool videoSlots(std::string_view head, std::string_view& slots) {
    size_t slash = head.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    slots = head.substr(slash + 1);
    size_t separators = static_cast<size_t>(std::count(slots.begin(), slots.end(), '/'));
    if (separators >= kVideoSlots && slots.back() == '/') {
        slots.remove_suffix(1);
    }
    return true;
}

/// The audio slots of the part after the audio marker "a", which is followed by
/// a '/'.
std::string_view audioSlots(std::string_view audioPart) {
    if (!audioPart.empty() && audioPart.front() == '/') {
        audioPart.remove_prefix(1);
    }
    return audioPart;
}

}  // namespace

extern "C" {

void gbtFeatureInit(GBT_Feature* feature) {
    if (feature == nullptr) {
        return;
    }
    *feature = GBT_Feature{2, 4, 25, 2, 500, kG711, kTopAudioBitrate, 1};
}

int gbtFeatureGetResolution(int code, int* width, int* height) {
    for (const Resolution& row : kResolutions) {
        if (row.code == code) {
            if (width != nullptr) {
                *width = row.width;
            }
            if (height != nullptr) {
                *height = row.height;
            }
            return 1;
        }
    }
    return 0;
}

int gbtFeatureToResolution(int width, int height) {
    for (const Resolution& row : kResolutions) {
        if (row.width == width && row.height == height) {
            return row.code;
        }
    }
    return 0;
}

int gbtFeatureGetSampleRate(int code, int* rate) {
    for (const CodeValue& row : kSampleRates) {
        if (row.code == code) {
            if (rate != nullptr) {
                *rate = row.value;
            }
            return 1;
        }
    }
    return 0;
}

int gbtFeatureToSampleRate(int rate) {
    for (const CodeValue& row : kSampleRates) {
        if (row.value == rate) {
            return row.code;
        }
    }
    return 0;
}

int gbtFeatureGetAudioBitrate(int bitsPerSecond) {
    for (const CodeValue& row : kAudioBitrates) {
        if (row.value >= bitsPerSecond) {
            return row.code;
        }
    }
    return kTopAudioBitrate;
}

int gbtFeatureToAudioBitrate(int code) {
    for (const CodeValue& row : kAudioBitrates) {
        if (row.code == code) {
            return row.value;
        }
    }
    return 64000;
}

int gbtFeatureGuessAudioBitrate(int audioCodec) {
    switch (audioCodec) {
        case kG711:
            return 8;
        case kG723:
            return 4;
        case kG729:
            return 3;
        case kG7221:
            return 6;
        default:
            return kTopAudioBitrate;
    }
}

int gbtFeatureToString(const GBT_Feature* feature, char* text, int size) {
    if (feature == nullptr || text == nullptr || size < 1) {
        return -1;
    }
    std::string line = "v";
    for (int value : {feature->videoCodec, feature->resolution, feature->frameRate,
                      feature->bitrateType, feature->bitrate}) {
        appendSlot(line, value);
    }
    line += "/a";
    bool hasAudio = feature->audioCodec > 0;
    for (int value : {feature->audioCodec, feature->audioBitrate, feature->sampleRate}) {
        appendSlot(line, hasAudio ? value : 0);
    }
    gbt::copyCut(line, text, size);
    return 0;
}

int gbtFeatureAudioToString(char* text, int size, int audioCodec, int bitsPerSecond,
                            int sampleRate) {
    std::string line = "v/////a";
    if (audioCodec > 0) {
        appendSlot(line, audioCodec);
        appendSlot(line, bitsPerSecond >= 1 ? gbtFeatureGetAudioBitrate(bitsPerSecond)
                                            : gbtFeatureGuessAudioBitrate(audioCodec));
        appendSlot(line, gbtFeatureToSampleRate(sampleRate));
    } else {
        line += "///";
    }
    gbt::copyCut(line, text, size);
    return static_cast<int>(line.size());
}

int gbtFeatureParse(GBT_Feature* feature, const char* text, int length) {
    if (feature == nullptr) {
        return 0;
    }
    std::string_view line = gbt::boundedText(text, length);
    size_t marker = line.find('a');
    int32_t* const video[kVideoSlots] = {&feature->videoCodec, &feature->resolution,
                                         &feature->frameRate, &feature->bitrateType,
                                         &feature->bitrate};
    std::string_view videoPart;
    if (!videoSlots(line.substr(0, marker), videoPart) ||
        !readSlots(videoPart, video, kVideoSlots) || marker == std::string_view::npos) {
        return 0;
    }
    int32_t* const audio[kAudioSlots] = {&feature->audioCodec, &feature->audioBitrate,
                                         &feature->sampleRate};
    return readSlots(audioSlots(line.substr(marker + 1)), audio, kAudioSlots) ? 1 : 0;
}

}  // extern "C"
