// libFuzzer entry for the small text parsers of SIP headers, SDP and MANSCDP
// values: f= features, option lists, PTZ commands, SSRC, Subject, time texts and
// codes. The input's first byte picks the parser, the rest is the text, handed over
// without a NUL so that reading past its length shows. Where a writer exists, what
// was read is written and read again and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "GbtCodes.h"
#include "GbtFeature.h"

namespace {

template <typename Record>
Record zeroed() {
    Record record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

bool sameFeature(const GBT_Feature& a, const GBT_Feature& b) {
    return a.videoCodec == b.videoCodec && a.resolution == b.resolution &&
           a.frameRate == b.frameRate && a.bitrateType == b.bitrateType && a.bitrate == b.bitrate &&
           a.audioCodec == b.audioCodec && a.audioBitrate == b.audioBitrate &&
           a.sampleRate == b.sampleRate;
}

void parseFeature(const char* text, int length) {
    GBT_Feature feature = zeroed<GBT_Feature>();
    if (gbtFeatureParse(&feature, text, length) != 1) {
        return;
    }
    char written[256];
    check(gbtFeatureToString(&feature, written, sizeof(written)) == 0);
    GBT_Feature again = zeroed<GBT_Feature>();
    check(gbtFeatureParse(&again, written, static_cast<int>(std::strlen(written))) == 1);
    if (feature.audioCodec <= 0) {
        // A stream without audio claims no audio rates either.
        feature.audioBitrate = 0;
        feature.sampleRate = 0;
    }
    check(sameFeature(feature, again));
}

void parseOptions(const char* text, int length) {
    int values[8];
    const int count = gbtParamOptParse(text, length, values, 8);
    check(count >= 0 && count <= 8);
}

void parsePtz(const char* text, int length) {
    GBT_PtzCode code = zeroed<GBT_PtzCode>();
    if (gbtPtzParse(&code, text, length) != 1) {
        return;
    }
    char written[17];
    check(gbtPtzMake(&code, written, sizeof(written)) == 16);
    GBT_PtzCode again = zeroed<GBT_PtzCode>();
    check(gbtPtzParse(&again, written, 16) == 1);
    check(std::memcmp(&code, &again, sizeof(code)) == 0);
}

void parseIds(const char* text, int length) {
    GBT_Ssrc ssrc = zeroed<GBT_Ssrc>();
    gbtSsrcParse(&ssrc, text, length);
    check(std::memchr(ssrc.domain, 0, sizeof(ssrc.domain)) != nullptr);
    GBT_Subject subject = zeroed<GBT_Subject>();
    gbtSubjectParse(&subject, text, length);
    for (const char* part : {subject.senderId, subject.sseq, subject.receiverId, subject.rseq}) {
        check(std::memchr(part, 0, GBT_ID_SIZE) != nullptr);
    }
}

// Every time read is written as a text that reads as the same time.
void parseTime(const char* text, int length) {
    const int64_t seconds = gbtTimeParse(text, length);
    if (seconds != 0) {
        char written[64];
        const int n = gbtTimeFormat(seconds, written, sizeof(written));
        check(n > 0 && gbtTimeParse(written, n) == seconds);
    }
    const int64_t milliseconds = gbtTimeParseDate(text, length);
    if (milliseconds != 0) {
        const int64_t whole = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
        const int fraction = static_cast<int>(milliseconds - whole * 1000);
        char written[24];
        const int n = gbtTimeFormatDate(whole, fraction, written);
        check(n > 0 && gbtTimeParseDate(written, n) == milliseconds);
    }
}

void parseCode(const char* text, int length) {
    char part[32];
    gbtParseCenter(text, length, part, sizeof(part));
    gbtParseTrade(text, length, part, sizeof(part));
    gbtParseType(text, length, part, sizeof(part));
    gbtParseSeq(text, length, part, sizeof(part));
    int value = 0;
    gbtParseInt(text, length, &value);
    gbtTypeParse(text, length);
    gbtGetCategory(text, length);
    gbtIsValidLength(text, length);
    gbtIsUnicode(text, length);
    gbtCodeParseDeviceType(text, length);
    gbtFindTradeCode(text, length);
    gbtFindTypeCodeA(text, length);
    gbtFindTypeCodeB(text, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Local times of a zone without daylight saving: a time in the hour that a
    // change of clocks repeats has two texts, which is no fault of the parser.
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Parser = void (*)(const char*, int);
    static const Parser kParsers[] = {parseFeature, parseOptions, parsePtz,
                                      parseIds,     parseTime,    parseCode};
    if (size == 0 || size > 4096) {
        return 0;
    }
    // A copy of exactly the text's length: the parsers must stop at it.
    const std::vector<char> text(data + 1, data + size);
    kParsers[data[0] % (sizeof(kParsers) / sizeof(kParsers[0]))](text.data(),
                                                                 static_cast<int>(text.size()));
    return 0;
}
