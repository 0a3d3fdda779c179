/*
 * Tests the feature record: gbtFeatureInit defaults, writing the record as "v/…/a/…" slot text,
 * parsing both the standard and kit forms of that text, and the lookups between resolution, sample
 * rate and audio bit rate codes and their values. Every parse or init starts from kSentinel, so a
 * field still holding kUntouched after the call was not written, and whole records are checked
 * with the byte-wise operator== below. The same file also covers the slash-joined integer lists of
 * gbtParamOptToString and gbtParamOptParse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "GbtFeature.h"

// Compares the records byte for byte so one EXPECT_EQ checks all eight fields at once, including
// those expected to keep kUntouched.
bool operator==(const GBT_Feature& a, const GBT_Feature& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// gtest calls this to print a record in a failure message: the video fields come before the bar
// and the audio fields after it, in the same order as the brace lists in the tests.
std::ostream& operator<<(std::ostream& out, const GBT_Feature& f) {
    return out << "{" << f.videoCodec << "," << f.resolution << "," << f.frameRate << ","
               << f.bitrateType << "," << f.bitrate << " | " << f.audioCodec << ","
               << f.audioBitrate << "," << f.sampleRate << "}";
}

namespace {

// Fields a parse must not touch keep this value.
constexpr int kUntouched = -9;
// The order of the eight values here is the order the brace lists below use: five video fields,
// then audio codec, audio bit rate and sample rate.
const GBT_Feature kSentinel{kUntouched, kUntouched, kUntouched, kUntouched,
                            kUntouched, kUntouched, kUntouched, kUntouched};

// Writes into a 128-byte buffer and checks the writer returned 0. EXPECT rather than ASSERT lets
// the calling test report its own text comparison as well.
std::string featureText(const GBT_Feature& feature) {
    char text[128];
    EXPECT_EQ(gbtFeatureToString(&feature, text, sizeof(text)), 0);
    return text;
}

// Init must overwrite every sentinel field, and the text shows the slot order: codec 2, resolution
// 4, frame rate 25, bit rate type 2, bit rate 500, then audio 1, 8, 1.
TEST(FeatureText, TheDefaultsAreH264FourCifAndG711AtEightKilohertz) {
    GBT_Feature feature = kSentinel;
    gbtFeatureInit(&feature);
    EXPECT_EQ(feature, (GBT_Feature{2, 4, 25, 2, 500, 1, 8, 1}));
    EXPECT_EQ(featureText(feature), "v/2/4/25/2/500/a/1/8/1");
}

struct WriteCase {
    const char* what;
    GBT_Feature feature;
    const char* text;
};

// A zero or negative value becomes an empty slot but the slash stays, so a reader can still count
// positions; for example, resolution 0 gives "v/2//25/…". Audio codec 0 also blanks the audio bit
// rate and sample rate slots even when they hold values.
TEST(FeatureText, EverySlotKeepsItsPlaceAndAnUnknownValueIsAnEmptySlot) {
    const WriteCase cases[] = {
        {"all known", {2, 6, 25, 1, 4096, 1, 8, 1}, "v/2/6/25/1/4096/a/1/8/1"},
        {"resolution unknown", {2, 0, 25, 2, 500, 1, 8, 1}, "v/2//25/2/500/a/1/8/1"},
        {"sample rate unknown", {2, 6, 25, 2, 2048, 1, 8, 0}, "v/2/6/25/2/2048/a/1/8/"},
        {"negative values", {-1, 4, -25, 2, 500, 1, -8, 1}, "v//4//2/500/a/1//1"},
        {"nothing known", {0, 0, 0, 0, 0, 0, 0, 0}, "v//////a///"},
        // A stream without audio claims no audio bit rate or sample rate either.
        {"no audio codec", {5, 6, 30, 2, 8192, 0, 8, 1}, "v/5/6/30/2/8192/a///"},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(featureText(c.feature), c.text) << c.what;
    }
}

// The size counts the NUL: size 5 gives the 4 characters "v/2/" plus NUL and leaves byte 5 alone,
// and size 1 leaves only the NUL. A cut text still returns 0. Only size 0 or a null buffer or
// record gives -1.
TEST(FeatureText, WritingNeverPassesTheGivenSizeAndRefusesNoRoom) {
    GBT_Feature feature;
    gbtFeatureInit(&feature);
    char text[16];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtFeatureToString(&feature, text, 5), 0);
    EXPECT_STREQ(text, "v/2/");
    EXPECT_EQ(text[5], '#');
    EXPECT_EQ(gbtFeatureToString(&feature, text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(gbtFeatureToString(&feature, text, 0), -1);
    EXPECT_EQ(gbtFeatureToString(&feature, nullptr, 16), -1);
    EXPECT_EQ(gbtFeatureToString(nullptr, text, 16), -1);
}

struct ParseCase {
    const char* what;
    const char* text;
    // When this is -1, the loop at the parse call uses strlen of the text.
    int length;  // -1: the whole text
    int result;
    GBT_Feature expected;
};

// The standard form has no slash between the last video slot and "a" ("4096a"), while the kit form
// does ("500/a"). Both forms read to the same record, including the all-empty audio-only cases.
// The result is 1 only when all eight slots are read. A slot's leading digits are taken and
// anything after them up to the next slash is skipped, so "2x" reads as 2 and "25 " as 25. The
// "\r\n" after the final digit is ignored too.
TEST(FeatureText, ParsingReadsTheStandardFormTheKitsFormAndEmptySlots) {
    const ParseCase cases[] = {
        {"kit form", "v/2/4/25/2/500/a/1/8/1", -1, 1, {2, 4, 25, 2, 500, 1, 8, 1}},
        {"standard form", "v/2/6/25/1/4096a/1/8/1", -1, 1, {2, 6, 25, 1, 4096, 1, 8, 1}},
        {"audio only, standard", "v/////a/1/8/1", -1, 1, {0, 0, 0, 0, 0, 1, 8, 1}},
        {"audio only, no sample rate", "v/////a/1/8/", -1, 1, {0, 0, 0, 0, 0, 1, 8, 0}},
        {"audio only, kit form", "v//////a/1/8/1", -1, 1, {0, 0, 0, 0, 0, 1, 8, 1}},
        {"empty middle slot", "v/2//25/2/500/a/1/8/1", -1, 1, {2, 0, 25, 2, 500, 1, 8, 1}},
        {"empty last video slot, standard", "v/2/4/25/2/a/1/8/1", -1, 1, {2, 4, 25, 2, 0, 1, 8, 1}},
        {"empty last video slot, kit form",
         "v/2/4/25/2//a/1/8/1",
         -1,
         1,
         {2, 4, 25, 2, 0, 1, 8, 1}},
        {"nothing known", "v//////a///", -1, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"digits at the start of a slot",
         "v/2x/4/25 /2/500/a/1/8/1\r\n",
         -1,
         1,
         {2, 4, 25, 2, 500, 1, 8, 1}},
        // Running out of slots: what was read stays, the rest is untouched.
        {"video part only",
         "v/2/4/25/2/500",
         -1,
         0,
         {2, 4, 25, 2, 500, kUntouched, kUntouched, kUntouched}},
        {"two audio slots", "v/2/6/25/2/2048/a/1/8", -1, 0, {2, 6, 25, 2, 2048, 1, 8, kUntouched}},
        {"length cuts the text",
         "v/2/4/25/2/500/a/1/8/1",
         14,
         0,
         {2, 4, 25, 2, 500, kUntouched, kUntouched, kUntouched}},
        {"a NUL ends the text",
         "v/2/4\0/25/2/500/a/1/8/1",
         24,
         0,
         {2, 4, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        {"no slots at all", "video", -1, 0, kSentinel},
        {"empty", "", -1, 0, kSentinel},
    };
    // Each case starts from a fresh sentinel, so fields the parse skipped show up as kUntouched in
    // the comparison.
    for (const ParseCase& c : cases) {
        GBT_Feature feature = kSentinel;
        // The embedded-NUL case passes 24 explicitly, because strlen would stop at the NUL and the
        // test checks that the parser itself stops there even when the length goes further.
        int length = c.length < 0 ? static_cast<int>(std::strlen(c.text)) : c.length;
        EXPECT_EQ(gbtFeatureParse(&feature, c.text, length), c.result) << c.what;
        EXPECT_EQ(feature, c.expected) << c.what;
    }
    // A null text returns 0 without writing the record, and a null record returns 0 without
    // reading the text.
    GBT_Feature feature = kSentinel;
    EXPECT_EQ(gbtFeatureParse(&feature, nullptr, 10), 0);
    EXPECT_EQ(feature, kSentinel);
    EXPECT_EQ(gbtFeatureParse(nullptr, "v/2/4/25/2/500/a/1/8/1", 22), 0);
}

// The writer produces the kit form, and every record written must parse back with result 1. This
// includes records with zeros, which travel as empty slots and read back as 0. The all-zero record
// works because audio codec 0 blanks fields that are already 0.
TEST(FeatureText, WhatTheWriterWritesReadsBackIntoTheSameRecord) {
    const GBT_Feature records[] = {
        {2, 4, 25, 2, 500, 1, 8, 1}, {5, 6, 30, 1, 8192, 4, 6, 3}, {2, 0, 25, 2, 0, 1, 8, 0},
        {0, 0, 0, 0, 0, 2, 4, 4},    {1, 1, 1, 1, 1, 3, 3, 2},     {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const GBT_Feature& record : records) {
        std::string text = featureText(record);
        GBT_Feature back = kSentinel;
        EXPECT_EQ(gbtFeatureParse(&back, text.c_str(), static_cast<int>(text.size())), 1) << text;
        EXPECT_EQ(back, record) << text;
    }
}

// The six codes map both ways. An unknown code returns 0 and leaves width and height untouched,
// and the reverse lookup needs an exact width and height, so 1280x721 or a swapped 720x1280 gives
// 0.
TEST(FeatureCodes, ResolutionCodesMapExactlyToTheirPictureSizes) {
    const struct {
        int code;
        int width;
        int height;
    } sizes[] = {{1, 176, 144}, {2, 352, 288},  {3, 704, 576},
                 {4, 720, 576}, {5, 1280, 720}, {6, 1920, 1080}};
    for (const auto& size : sizes) {
        int width = 0;
        int height = 0;
        EXPECT_EQ(gbtFeatureGetResolution(size.code, &width, &height), 1);
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        EXPECT_EQ(gbtFeatureToResolution(size.width, size.height), size.code);
    }
    for (int code : {0, 7, -1}) {
        int width = 11;
        int height = 12;
        EXPECT_EQ(gbtFeatureGetResolution(code, &width, &height), 0) << code;
        EXPECT_EQ(width, 11);
        EXPECT_EQ(height, 12);
    }
    EXPECT_EQ(gbtFeatureToResolution(1280, 721), 0);
    EXPECT_EQ(gbtFeatureToResolution(720, 1280), 0);
}

// Codes 1 to 4 map to the four rates in the table. An unknown code returns 0 and leaves the output
// alone.
TEST(FeatureCodes, SampleRateCodesAreTheStandardsRatesInHertz) {
    const struct {
        int code;
        int rate;
    } rates[] = {{1, 8000}, {2, 14000}, {3, 16000}, {4, 32000}};
    for (const auto& r : rates) {
        int rate = 0;
        EXPECT_EQ(gbtFeatureGetSampleRate(r.code, &rate), 1);
        EXPECT_EQ(rate, r.rate);
        EXPECT_EQ(gbtFeatureToSampleRate(r.rate), r.code);
    }
    for (int code : {0, 5}) {
        int rate = 77;
        EXPECT_EQ(gbtFeatureGetSampleRate(code, &rate), 0);
        EXPECT_EQ(rate, 77);
    }
    // A code is not a rate, and rates outside the table have no code.
    for (int rate : {1, 3, 44100, 48000, 0}) {
        EXPECT_EQ(gbtFeatureToSampleRate(rate), 0) << rate;
    }
}

// gbtFeatureGetAudioBitrate picks the smallest code whose rate is at least the input. 5300 gives
// code 1, 5301 rounds up to code 2 (6300), and 7000 rounds up to code 3 (8000). Anything above
// 64000 stays at code 8. gbtFeatureToAudioBitrate falls back to 64000 for codes outside 1 to 8.
// gbtFeatureGuessAudioBitrate gives a fixed code per audio codec, and 8 for codecs it does not
// list.
TEST(FeatureCodes, AudioBitRatesRoundUpToTheNextCode) {
    const struct {
        int bitsPerSecond;
        int code;
    } cases[] = {{0, 1},     {5300, 1},  {5301, 2},  {7000, 3},  {8000, 3},
                 {16000, 4}, {32000, 6}, {48001, 8}, {64000, 8}, {70000, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(gbtFeatureGetAudioBitrate(c.bitsPerSecond), c.code) << c.bitsPerSecond;
    }
    const int rates[] = {5300, 6300, 8000, 16000, 24000, 32000, 48000, 64000};
    for (int code = 1; code <= 8; ++code) {
        EXPECT_EQ(gbtFeatureToAudioBitrate(code), rates[code - 1]);
    }
    EXPECT_EQ(gbtFeatureToAudioBitrate(0), 64000);
    EXPECT_EQ(gbtFeatureToAudioBitrate(9), 64000);
    const int guesses[][2] = {{1, 8}, {2, 4}, {3, 3}, {4, 6}, {0, 8}, {5, 8}};
    for (const auto& guess : guesses) {
        EXPECT_EQ(gbtFeatureGuessAudioBitrate(guess[0]), guess[1]) << guess[0];
    }
}

struct AudioCase {
    const char* what;
    int codec;
    int bitsPerSecond;
    int sampleRate;
    const char* text;
};

// The five video slots are always empty. A bit rate of 0 takes the guessed code for the codec
// (codec 1 gives 8, codec 4 gives 6), while 6000 bits per second rounds up to code 2. A sample
// rate without a code leaves its slot empty, and codec 0 blanks all three audio slots. The return
// value is the length written.
TEST(FeatureText, AnAudioOnlyTextCarriesTheCodesOfCodecBitRateAndSampleRate) {
    const AudioCase cases[] = {
        {"G.711 at 8 kHz", 1, 0, 8000, "v/////a/1/8/1"},
        {"G.722.1 at 16 kHz", 4, 0, 16000, "v/////a/4/6/3"},
        {"bit rate given", 2, 6000, 8000, "v/////a/2/2/1"},
        {"rate without a code", 1, 0, 44100, "v/////a/1/8/"},
        {"a code is not a rate", 1, 0, 1, "v/////a/1/8/"},
        {"no audio", 0, 64000, 8000, "v/////a///"},
    };
    for (const AudioCase& c : cases) {
        char text[64];
        int length =
            gbtFeatureAudioToString(text, sizeof(text), c.codec, c.bitsPerSecond, c.sampleRate);
        EXPECT_STREQ(text, c.text) << c.what;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.what;
    }
}

// The cut works like snprintf: size 8 writes 7 characters plus NUL and still returns the full
// length 13. Size 0, or a null buffer, writes nothing, so text[0] still holds the 'v' from the
// earlier call, and the return still gives the length a caller would need.
TEST(FeatureText, AnAudioOnlyTextIsCutToTheSizeButReportsItsWholeLength) {
    char text[16];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtFeatureAudioToString(text, 8, 1, 0, 8000), 13);
    EXPECT_STREQ(text, "v/////a");
    EXPECT_EQ(text[8], '#');
    EXPECT_EQ(gbtFeatureAudioToString(nullptr, 0, 1, 0, 8000), 13);
    EXPECT_EQ(gbtFeatureAudioToString(text, 0, 1, 0, 8000), 13);
    EXPECT_EQ(text[0], 'v');
}

// The return value is the full joined length even when the text is cut: size 3 stores "1/" plus
// NUL but returns 5, so a null buffer with size 0 can be used to measure. A count of 0 writes an
// empty string and returns 0, and the largest int is written in full.
TEST(ParamOptions, ListsAreWrittenJoinedBySlashesAndCutToTheSize) {
    const int values[] = {1, 2, 4};
    char text[16];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtParamOptToString(values, 3, text, sizeof(text)), 5);
    EXPECT_STREQ(text, "1/2/4");
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtParamOptToString(values, 3, text, 3), 5);
    EXPECT_STREQ(text, "1/");
    EXPECT_EQ(text[3], '#');
    EXPECT_EQ(gbtParamOptToString(values, 3, nullptr, 0), 5);
    EXPECT_EQ(gbtParamOptToString(values, 0, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    const int signedValues[] = {-1, 2147483647};
    EXPECT_EQ(gbtParamOptToString(signedValues, 2, text, sizeof(text)), 13);
    EXPECT_STREQ(text, "-1/2147483647");
    EXPECT_EQ(gbtParamOptToString1(25, text, sizeof(text)), 2);
    EXPECT_STREQ(text, "25");
}

struct OptionCase {
    const char* what;
    const char* text;
    int length;
    int maxCount;
    int stored;
    int values[4];  // beyond stored: untouched (kUntouched)
};

// Parsing stops at whichever comes first: maxCount values or length characters, where length 3 of
// "1/2/4" sees only "1/2". An empty part stores 0, a number too big for an int also stores 0, and
// slots past the stored count are never written. The return value is the number stored.
TEST(ParamOptions, ListsAreReadIntoAtMostMaxCountValues) {
    const OptionCase cases[] = {
        {"three", "1/2/4", 5, 4, 3, {1, 2, 4, kUntouched}},
        {"limited by maxCount", "1/2/4", 5, 2, 2, {1, 2, kUntouched, kUntouched}},
        {"limited by length", "1/2/4", 3, 4, 2, {1, 2, kUntouched, kUntouched}},
        {"empty part", "1//3", 4, 4, 3, {1, 0, 3, kUntouched}},
        {"signed and overflowing", "-5/99999999999", 14, 4, 2, {-5, 0, kUntouched, kUntouched}},
        {"empty text", "", 0, 4, 0, {kUntouched, kUntouched, kUntouched, kUntouched}},
        {"no room", "1/2", 3, 0, 0, {kUntouched, kUntouched, kUntouched, kUntouched}},
    };
    for (const OptionCase& c : cases) {
        int values[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(gbtParamOptParse(c.text, c.length, values, c.maxCount), c.stored) << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(values[i], c.values[i]) << c.what << " value " << i;
        }
    }
    // A null text or a null value array returns 0.
    int values[2];
    EXPECT_EQ(gbtParamOptParse(nullptr, 5, values, 2), 0);
    EXPECT_EQ(gbtParamOptParse("1/2", 3, nullptr, 2), 0);
}

}  // namespace
