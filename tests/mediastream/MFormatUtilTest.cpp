/*
 * Checks MFormatUtil's conversions between MFormat, which holds raw byte blocks as pointer and
 * size pairs, and av::MediaFormat, which holds them as strings. It also checks the ownership rules
 * of copy, clear and setProp, and the text from toString. h264WithPcma supplies the numeric
 * fields; each test adds its own blocks.
 */
#include "MFormatUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Value-initialised, so prop and config start null with size 0 until a test sets them.
MFormat h264WithPcma() {
    MFormat format{};
    format.codec = 28;
    format.width = 1920;
    format.height = 1080;
    format.framerate = 25;
    format.clockRate = 1000000;
    format.audioCodec = 65543;
    format.channels = 1;
    format.sampleRate = 8000;
    format.audioClockRate = 1000000;
    format.bitrate = 4096;
    format.audioBitrate = 64;
    return format;
}

// Turns a raw block into a string so it can be compared with MediaFormat's string fields.
std::string bytesOf(const uint8_t* data, int32_t size) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

TEST(MFormatUtil, ToMediaFormatCopiesNumbersAndTakesOnlyBlocksThatAreSetAndNotEmpty) {
    MFormat source = h264WithPcma();
    uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42};
    source.prop = sps;
    source.propSize = sizeof(sps);
    source.config = nullptr;
    // With a null pointer and a nonzero size, format.config must keep "kept" rather than read 20
    // bytes from nowhere.
    source.configSize = 20;  // a size without bytes must not be read

    av::MediaFormat format;
    format.config = "kept";
    format.duration = 1234;
    av::MFormatUtil::toMediaFormat(source, format);

    EXPECT_EQ(28, format.codec);
    EXPECT_EQ(1080, format.height);
    EXPECT_EQ(1000000, format.clockRate);
    EXPECT_EQ(65543, format.audioCodec);
    EXPECT_EQ(8000, format.sampleRate);
    EXPECT_EQ(4096, format.bitrate);
    EXPECT_EQ(64, format.audioBitrate);
    EXPECT_EQ(bytesOf(sps, sizeof(sps)), format.prop);
    EXPECT_EQ("kept", format.config);
    EXPECT_EQ(1234, format.duration) << "fields without a counterpart stay";
}

TEST(MFormatUtil, FromMediaFormatPointsIntoTheFormatAndLeavesTheBitRatesAlone) {
    av::MediaFormat format;
    format.codec = 174;
    format.width = 640;
    format.prop = std::string("\x00\x00\x00\x01\x40", 5);
    format.bitrate = 999;

    MFormat target{};
    target.bitrate = 7;
    av::MFormatUtil::fromMediaFormat(target, format);

    EXPECT_EQ(174, target.codec);
    EXPECT_EQ(640, target.width);
    EXPECT_EQ(5, target.propSize);
    // The same address shows that target points into format's string rather than holding a copy,
    // so format has to outlive target.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(format.prop.data()), target.prop);
    EXPECT_EQ(0, target.configSize);
    ASSERT_NE(nullptr, target.config) << "an empty string gives an empty text, not null";
    EXPECT_EQ(7, target.bitrate);
}

TEST(MFormatUtil, CopyGivesTheTargetItsOwnBlocksAndNullForEmptyOnes) {
    MFormat source = h264WithPcma();
    uint8_t sps[] = {1, 2, 3};
    uint8_t unused[] = {9};
    source.prop = sps;
    source.propSize = sizeof(sps);
    source.config = unused;
    // The pointer is set but the size is 0, so the copy is expected to give null for this block.
    source.configSize = 0;

    MFormat target{};
    av::MFormatUtil::copy(source, target);
    EXPECT_EQ(1920, target.width);
    ASSERT_NE(sps, target.prop);
    EXPECT_EQ(bytesOf(sps, 3), bytesOf(target.prop, target.propSize));
    EXPECT_EQ(nullptr, target.config);
    EXPECT_EQ(0, target.configSize);

    MFormat second{};
    av::MFormatUtil::copy(target, second);  // a copy of a copy owns yet other blocks
    // Clearing the first copy must leave the second one's bytes readable, which shows each copy
    // frees only its own blocks.
    av::MFormatUtil::clear(target);
    EXPECT_EQ(bytesOf(sps, 3), bytesOf(second.prop, second.propSize));
    av::MFormatUtil::clear(second);
    EXPECT_EQ(nullptr, second.prop);
    EXPECT_EQ(0, second.propSize);
    EXPECT_EQ(1920, second.width) << "clear keeps the numbers";
}

TEST(MFormatUtil, SetPropDropsTheAudioConfigurationAndKeepsOnlyTheNewBytes) {
    MFormat withConfig = h264WithPcma();
    uint8_t config[] = {0x12, 0x10};
    withConfig.config = config;
    withConfig.configSize = sizeof(config);
    MFormat format{};
    // After the copy, format owns its configuration block, so the setProp below may drop it.
    av::MFormatUtil::copy(withConfig, format);  // format owns its configuration block
    ASSERT_EQ(2, format.configSize);

    av::MFormatUtil::setProp(format, std::string("\x00\x00\x01\x67", 4));
    EXPECT_EQ(4, format.propSize);
    EXPECT_EQ(std::string("\x00\x00\x01\x67", 4), bytesOf(format.prop, format.propSize));
    EXPECT_EQ(nullptr, format.config);
    EXPECT_EQ(0, format.configSize);

    // The pointer overload given null and 0 empties prop.
    av::MFormatUtil::setProp(format, nullptr, 0);
    EXPECT_EQ(nullptr, format.prop);
    EXPECT_EQ(0, format.propSize);
}

TEST(MFormatUtil, TextNamesTheCodecsPictureAndAudio) {
    // The layout is video:codec,width,height, audio:audioCodec,channels,sampleRate.
    EXPECT_EQ("video:28,1920,1080, audio:65543,1,8000", av::MFormatUtil::toString(h264WithPcma()));
}
