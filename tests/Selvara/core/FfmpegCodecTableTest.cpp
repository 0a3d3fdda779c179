#include "FfmpegCodecTable.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <set>

#include "MediaRecords.h"

namespace {

using ffmpeg::CodecTable;

// The installed FFmpeg names its codecs; the kit's numbers are fixed forever.
TEST(FfmpegCodecTable, TheInstalledFfmpegsCodecsGetTheKitsFixedNumbers) {
    struct Case {
        const char* ffmpegName;
        int kit;
    } cases[] = {
        {"mpeg2video", 2},    {"mpeg4", 13},       {"h264", 28},          {"hevc", 174},
        {"pcm_mulaw", 65542}, {"pcm_alaw", 65543}, {"adpcm_g722", 69660}, {"mp3", 86017},
        {"aac", 86018},       {"ac3", 86019},      {"g723_1", 86069},     {"g729", 86070},
    };
    for (const Case& c : cases) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(c.ffmpegName);
        ASSERT_NE(nullptr, descriptor) << c.ffmpegName;
        EXPECT_EQ(c.kit, CodecTable::toKit(descriptor->id)) << c.ffmpegName;
    }
}

TEST(FfmpegCodecTable, EveryRowNamesTheCodecOfItsSymbolAndEveryKitCodecHasOneRow) {
    size_t count = 0;
    const CodecTable::Row* rows = CodecTable::rows(count);
    std::set<int> kitIds;
    for (size_t i = 0; i < count; ++i) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(rows[i].name);
        ASSERT_NE(nullptr, descriptor) << rows[i].name;
        EXPECT_EQ(rows[i].ffmpeg, descriptor->id) << rows[i].name;
        EXPECT_TRUE(kitIds.insert(rows[i].kit).second) << rows[i].name;
    }
    // Every kit codec that FFmpeg knows (not the vendors' four-character tags).
    EXPECT_EQ((std::set<int>{MCODEC_MPEG2VIDEO, MCODEC_MPEG4, MCODEC_H264, MCODEC_HEVC, MCODEC_PCMU,
                             MCODEC_PCMA, MCODEC_G722, MCODEC_MP3, MCODEC_AAC, MCODEC_AC3,
                             MCODEC_G723_1, MCODEC_G729}),
              kitIds);
}

TEST(FfmpegCodecTable, ACodecTheKitHasNoIdForGivesNone) {
    for (AVCodecID id : {AV_CODEC_ID_NONE, AV_CODEC_ID_VP8, AV_CODEC_ID_OPUS, AV_CODEC_ID_MJPEG}) {
        EXPECT_EQ(MCODEC_NONE, CodecTable::toKit(id)) << avcodec_get_name(id);
    }
}

}  // namespace
