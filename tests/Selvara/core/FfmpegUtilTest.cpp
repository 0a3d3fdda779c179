#include "FfmpegUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

using ffmpeg::Util;
using Bytes = std::vector<uint8_t>;

const std::string kSps("\x67\x42\xE0\x1F\xDA\x01", 6);
const std::string kPps("\x68\xCE\x3C\x80", 4);

std::string annexB(const std::string& sps, const std::string& pps) {
    return std::string("\0\0\0\1", 4) + sps + std::string("\0\0\0\1", 4) + pps;
}

std::string avcC(const std::string& sps, const std::string& pps) {
    std::string record("\x01\x42\x00\x1F\xFF\xE1", 6);
    record += static_cast<char>(sps.size() >> 8);
    record += static_cast<char>(sps.size() & 0xFF);
    record += sps;
    record += '\x01';
    record += static_cast<char>(pps.size() >> 8);
    record += static_cast<char>(pps.size() & 0xFF);
    return record + pps;
}

TEST(FfmpegUtil, ParameterSetsSplitFromAnnexBAndFromAvcC) {
    for (const std::string& extradata : {annexB(kSps, kPps), avcC(kSps, kPps)}) {
        std::string sps;
        std::string pps;
        ASSERT_TRUE(Util::splitExtradata(extradata, &sps, &pps));
        EXPECT_EQ(kSps, sps);
        EXPECT_EQ(kPps, pps);
    }
    std::string record;
    ASSERT_TRUE(Util::toAvcC(reinterpret_cast<const uint8_t*>(annexB(kSps, kPps).data()),
                             annexB(kSps, kPps).size(), &record));
    EXPECT_EQ(avcC(kSps, kPps), record);
}

TEST(FfmpegUtil, StartCodesAndNalUnitsAsTheReaderFindsThem) {
    const Bytes threeBytes = {0, 0, 1};
    EXPECT_FALSE(Util::isStartCode(threeBytes.data(), threeBytes.size()));
    const Bytes four = {0, 0, 0, 1};
    EXPECT_TRUE(Util::isStartCode(four.data(), four.size()));

    // A start code in the last 4 bytes is not reported.
    const Bytes tail = {9, 9, 9, 9, 0, 0, 0, 1};
    EXPECT_EQ(-1, Util::findStartCode(tail.data(), tail.size(), 0));
    const Bytes inside = {9, 0, 0, 1, 0x65, 9};
    EXPECT_EQ(1, Util::findStartCode(inside.data(), inside.size(), 0));
    EXPECT_EQ(-1, Util::findStartCode(inside.data(), inside.size(), 2));

    const Bytes bare = {0x65, 0x88, 0x84};
    ffmpeg::NalUnit nal;
    ASSERT_TRUE(Util::findNalu(bare.data(), bare.size(), &nal));
    EXPECT_EQ(5, nal.type);
    EXPECT_EQ(bare.data(), nal.data);
    EXPECT_EQ(3, nal.size);
    EXPECT_EQ(0, nal.startCodeLength);
    const Bytes coded = {0, 0, 1, 0x41, 0x9A};
    ASSERT_TRUE(Util::findNalu(coded.data(), coded.size(), &nal));
    EXPECT_EQ(1, nal.type);
    EXPECT_EQ(3, nal.startCodeLength);
    EXPECT_EQ(2, nal.size);
    EXPECT_TRUE(Util::isIdr(0x65));
    EXPECT_FALSE(Util::isIdr(0x41));
}

TEST(FfmpegUtil, SdpTextsOfTheParameterSets) {
    int profile = 0;
    int level = 0;
    EXPECT_TRUE(Util::parseProfileLevelId("42E01F", &profile, &level));
    EXPECT_EQ(0x42, profile);
    EXPECT_EQ(0x1F, level);
    EXPECT_FALSE(Util::parseProfileLevelId("42E01", &profile, &level));
    std::string bytes;
    EXPECT_EQ(2, Util::hexToBytes("aB01x2", &bytes));
    EXPECT_EQ(std::string("\xAB\x01", 2), bytes);
    EXPECT_EQ(1, Util::hexToBytes("ff0", &bytes));  // an unpaired last digit is dropped
    EXPECT_EQ(std::string("\xAB\x01\xFF", 3), bytes);
    const char sprop[] = "Z0LgH9oB,aM48gA==";
    std::string sps;
    std::string pps;
    ASSERT_TRUE(Util::parseSpropParameterSets(sprop, sizeof(sprop) - 1, &sps, &pps));
    EXPECT_EQ(kSps, sps);
    EXPECT_EQ(kPps, pps);
}

// Every helper, given the bytes in a block of exactly their size: under
// AddressSanitizer a read past the end stops the test.
TEST(FfmpegUtil, MalformedExtraDataAndNalUnitsAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* what;
        std::string bytes;
        bool unit;  // whether a NAL unit stands at the front
    } cases[] = {
        {"empty", "", false},
        {"start code alone", std::string("\0\0\0\1", 4), false},
        {"SPS without a PPS", std::string("\0\0\0\1\x67\x42\xE0\x1F", 8), true},
        {"second start code in the last bytes", std::string("\0\0\0\1\x67\0\0\0\1", 9), true},
        {"Annex-B with an empty PPS", annexB(kSps, ""), true},
        {"avcC header cut", std::string("\x01\x42\x00\x1F\xFF", 5), true},
        {"avcC SPS length past the end", std::string("\x01\x42\x00\x1F\xFF\xE1\x00\x10\x67", 9),
         true},
        {"avcC without the PPS count", avcC(kSps, kPps).substr(0, 8 + kSps.size()), true},
        {"avcC PPS cut", avcC(kSps, kPps).substr(0, avcC(kSps, kPps).size() - 1), true},
        {"avcC claiming 31 SPS", std::string("\x01\x42\x00\x1F\xFF\xFF\x00\x01\x67", 9), true},
        {"avcC with a 64 KiB length", std::string("\x01\x42\x00\x1F\xFF\xE1\xFF\xFF", 8), true},
        {"avcC without parameter sets", std::string("\x01\x42\x00\x1F\xFF\xE0\x00", 7), true},
        {"zeros", std::string(7, '\0'), false},
        {"00 00 02", std::string("\0\0\2", 3), false},
        {"00 00 01 and nothing", std::string("\0\0\1", 3), false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), block.get());
        const uint8_t* data = block.get();
        const size_t size = c.bytes.size();
        std::string sps = "untouched";
        std::string pps = "untouched";
        std::string out;
        ffmpeg::NalUnit nal;
        EXPECT_FALSE(Util::splitExtradata(data, size, &sps, &pps)) << c.what;
        EXPECT_EQ("untouched", sps) << c.what;
        EXPECT_EQ(c.unit, Util::findNalu(data, size, &nal)) << c.what;
        Util::isStartCode(data, size);
        Util::findStartCode(data, size, 0);
        Util::toAvcC(data, size, &out);
        Util::removeEmulationPrevention(data, size, &out);
        Util::parseSpropParameterSets(reinterpret_cast<const char*>(data), size, &sps, &pps);
    }
    // A record that remembers a 4-byte start code, on a unit of 1 byte.
    const Bytes one = {0x65};
    ffmpeg::NalUnit remembered;
    remembered.startCodeLength = 4;
    EXPECT_FALSE(Util::findNalu(one.data(), one.size(), &remembered));
    EXPECT_FALSE(Util::findNalu(nullptr, 4, &remembered));
    EXPECT_FALSE(Util::splitExtradata(nullptr, 4, nullptr, nullptr));
}

TEST(FfmpegUtil, EmulationPreventionBytesAreLeftOut) {
    const Bytes escaped = {0x65, 0, 0, 3, 1, 0, 0, 3, 3};
    std::string out;
    EXPECT_EQ(2, Util::removeEmulationPrevention(escaped.data(), escaped.size(), &out));
    EXPECT_EQ(std::string("\x65\0\0\1\0\0\3", 7), out);
}

TEST(FfmpegUtil, DictionaryNumbersAreReadOnlyWhenPresentAndWhole) {
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "port", "554", 0);
    av_dict_set(&raw, "large", "99999999999", 0);
    av_dict_set(&raw, "word", "abc", 0);
    av_dict_set(&raw, "rate", "29.97", 0);
    std::unique_ptr<AVDictionary, void (*)(AVDictionary*)> dictionary(raw, &Util::freeDict);

    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before != nullptr ? before : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // a decimal comma must not matter
    int port = -1;
    int64_t large = -1;
    double rate = -1;
    EXPECT_TRUE(Util::getDictInt(raw, "port", &port));
    EXPECT_TRUE(Util::getDictInt64(raw, "large", &large));
    EXPECT_TRUE(Util::getDictValue(raw, "rate", &rate));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(554, port);
    EXPECT_EQ(99999999999, large);
    EXPECT_DOUBLE_EQ(29.97, rate);

    int untouched = 7;
    EXPECT_FALSE(Util::getDictInt(raw, "large", &untouched));  // beyond an int
    EXPECT_FALSE(Util::getDictInt(raw, "word", &untouched));
    EXPECT_FALSE(Util::getDictInt(raw, "missing", &untouched));
    EXPECT_FALSE(Util::getDictInt(nullptr, "port", &untouched));
    EXPECT_EQ(7, untouched);
}

TEST(FfmpegUtil, AFilledPacketHoldsAPrivateCopyOfTheBytes) {
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> first(av_packet_alloc(), &Util::freePacket);
    const Bytes small = {1, 2, 3};
    ASSERT_EQ(0, Util::fillPacket(first.get(), small.data(), 3));
    EXPECT_EQ(Bytes(first->data, first->data + first->size), small);

    // A second packet shares the first one's buffer; filling it must not write there.
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> second(av_packet_alloc(), &Util::freePacket);
    ASSERT_EQ(0, av_packet_ref(second.get(), first.get()));
    const Bytes larger = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(0, Util::fillPacket(second.get(), larger.data(), 9));
    EXPECT_EQ(Bytes(second->data, second->data + second->size), larger);
    EXPECT_EQ(Bytes(first->data, first->data + first->size), small);

    EXPECT_EQ(AVERROR(EINVAL), Util::fillPacket(nullptr, small.data(), 3));
    EXPECT_EQ(AVERROR(EINVAL), Util::fillPacket(first.get(), nullptr, 3));
    EXPECT_EQ(AVERROR(EINVAL), Util::fillPacket(first.get(), small.data(), -1));
}

TEST(FfmpegUtil, ReleaseFunctionsFreeWhatTheyAreGivenAndTakeNull) {
    Util::closeCodecContext(avcodec_alloc_context3(nullptr));
    Util::closeFormatContext(avformat_alloc_context());
    Util::freeAudioFifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 1, 1024));
    Util::freeFrame(av_frame_alloc());
    Util::freePacket(av_packet_alloc());
    Util::closeCodecContext(nullptr);
    Util::closeFormatContext(nullptr);
    Util::freeDict(nullptr);
    Util::freeAudioFifo(nullptr);
    Util::freeFrame(nullptr);
    Util::freePacket(nullptr);
    Util::closeAvio(nullptr);
}

}  // namespace
