/*
 * Tests the NAL unit helpers: start code detection and search, parsing of one unit's start code
 * and header, removal of emulation prevention bytes, extraction of parameter sets from Annex B
 * streams and from avcC records, building avcC, and parsing of profile-level-id, hex and
 * sprop-parameter-sets text. Inputs are built with the testbytes helpers, and failures print the
 * input as hex. One test checks findStartCode against a plain scan that tests every position, over
 * random buffers.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "NaluUtil.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;
using av::NaluUtil;

TEST(NaluUtil, StartCodeTest) {
    struct Case {
        Bytes data;
        bool expected;
    };
    // Only 00 00 01 and 00 00 00 01 at the pointer count; three zeros alone, or a third byte that
    // is neither 0 nor 1, do not. A null pointer is refused even when a size is given.
    const Case cases[] = {
        {bytes({0, 0, 0}), false},    {bytes({0, 0, 0, 1}), true},  {bytes({0, 0, 1, 0x65}), true},
        {bytes({0, 0, 2, 1}), false}, {bytes({0, 1, 0, 1}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, NaluUtil::isStartCode(c.data.data(), c.data.size())) << hex(c.data);
    }
    EXPECT_FALSE(NaluUtil::isStartCode(nullptr, 4));
}

TEST(NaluUtil, FindStartCodeStopsFourBytesBeforeTheEnd) {
    struct Case {
        Bytes data;
        size_t from;
        int expected;
    };
    // findStartCode returns the offset of the first code at or after from, but only for a code
    // that begins before the last four bytes: a 5-byte buffer finds offset 0, a 4-byte one finds
    // nothing. Where the two forms overlap, the first zero of 00 00 00 01 is reported (2), and a
    // search from 3 finds the three-byte form at 3. A from past the end gives -1.
    const Case cases[] = {
        {bytes({0, 0, 1, 0x65, 0xAA}), 0, 0},
        {bytes({0, 0, 1, 0x65, 0xAA}), 1, -1},
        {bytes({0, 0, 1, 0x65}), 0, -1},  // below 5 bytes
        {bytes({9, 9, 0, 0, 1, 0x65, 0xAA}), 0, 2},
        {bytes({9, 9, 0, 0, 0, 1, 0x65, 0xAA}), 0, 2},  // the four-byte form's first zero
        {bytes({9, 9, 0, 0, 0, 1, 0x65, 0xAA}), 3, 3},  // inside it: the three-byte form
        {bytes({9, 9, 9, 9, 0, 0, 1, 0x65}), 0, -1},    // begins in the last four bytes
        {bytes({0, 0, 2, 0, 0, 3, 0, 0, 1, 5, 5, 5, 5}), 0, 6},
        {bytes({1, 1, 1, 0, 0, 1, 7, 7, 7}), 0, 3},
        {bytes({0, 0, 1, 0x65, 0xAA}), SIZE_MAX, -1},  // a start beyond the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, NaluUtil::findStartCode(c.data.data(), c.data.size(), c.from))
            << hex(c.data) << " from " << c.from;
    }
}

TEST(NaluUtil, FindStartCodeAgreesWithPlainScan) {
    // Random short buffers over {0, 1, 2}: the jumping search must find exactly what
    // a test at every position finds.
    uint32_t seed = 12345;
    // Bytes drawn from {0, 1, 2} make start codes and near misses frequent; lengths run from 5 to
    // 24 and from runs from 0 to 3.
    for (int round = 0; round < 5000; ++round) {
        Bytes data(5 + round % 20);
        for (auto& b : data) {
            seed = seed * 1103515245 + 12345;
            b = static_cast<uint8_t>((seed >> 16) % 3);
        }
        const size_t from = round % 4;
        int expected = -1;
        // The reference stops at i + 4 < size, the same rule as the fixed cases: a code must begin
        // before the last four bytes.
        for (size_t i = from; i + 4 < data.size(); ++i) {
            if (NaluUtil::isStartCode(data.data() + i, data.size() - i)) {
                expected = static_cast<int>(i);
                break;
            }
        }
        ASSERT_EQ(expected, NaluUtil::findStartCode(data.data(), data.size(), from)) << hex(data);
    }
}

TEST(NaluUtil, ParseNaluReadsStartCodeAndHeader) {
    av::NalUnit unit;
    const Bytes four = bytes({0, 0, 0, 1, 0x67, 0x42});
    // The start code is skipped and the type read from the header byte that follows: 0x67 gives 7,
    // 0x65 gives 5, 0x68 gives 8. size counts the bytes after the start code, and data points at
    // the header.
    ASSERT_TRUE(NaluUtil::parseNalu(four.data(), four.size(), unit));
    EXPECT_EQ(4, unit.startCodeLength);
    EXPECT_EQ(7, unit.type);
    EXPECT_EQ(2, unit.size);
    EXPECT_EQ(four.data() + 4, unit.data);

    av::NalUnit three;
    const Bytes short3 = bytes({0, 0, 1, 0x65});
    ASSERT_TRUE(NaluUtil::parseNalu(short3.data(), short3.size(), three));
    EXPECT_EQ(3, three.startCodeLength);
    EXPECT_EQ(5, three.type);

    av::NalUnit bare;
    const Bytes noCode = bytes({0x68, 0xEE});
    // Bytes without a start code still parse, with a start code length of 0.
    ASSERT_TRUE(NaluUtil::parseNalu(noCode.data(), noCode.size(), bare));
    EXPECT_EQ(0, bare.startCodeLength);
    EXPECT_EQ(8, bare.type);
}

TEST(NaluUtil, ParseNaluRefusesBrokenOrEmptyUnits) {
    // A broken start code, a start code with nothing behind it, and buffers of three bytes or
    // fewer are all refused.
    const Bytes cases[] = {bytes({0, 0, 2, 0x65}), bytes({0, 0, 0, 1}), bytes({0, 0, 1}),
                           bytes({0, 0}), bytes({0, 0, 0, 0, 1})};
    for (const auto& data : cases) {
        av::NalUnit unit;
        EXPECT_FALSE(NaluUtil::parseNalu(data.data(), data.size(), unit)) << hex(data);
    }
    av::NalUnit stale;
    stale.startCodeLength = 4;  // a length left from an earlier unit may not run past the data
    const Bytes two = bytes({0x41, 0x9A});
    EXPECT_FALSE(NaluUtil::parseNalu(two.data(), two.size(), stale));
}

TEST(NaluUtil, RemoveEmulationDropsOnlyTheInsertedBytes) {
    std::string out;
    const Bytes data = bytes({0, 0, 3, 1});
    // In 00 00 03 01 the 03 is dropped, and the return value counts the removed bytes.
    EXPECT_EQ(1, NaluUtil::removeEmulation(data.data(), data.size(), out));
    EXPECT_EQ(str(bytes({0, 0, 1})), out);

    // 00 00 03 03: the second 03 is payload, in both forms.
    const Bytes twice = bytes({0, 0, 3, 3, 0, 0, 3, 0});
    std::string copied;
    // 00 00 [03] 03 00 00 [03] 00 loses the two bracketed bytes, which leaves the six bytes 00 00
    // 03 00 00 00.
    EXPECT_EQ(2, NaluUtil::removeEmulation(twice.data(), twice.size(), copied));
    EXPECT_EQ(str(bytes({0, 0, 3, 0, 0, 0})), copied);
    std::string inPlace = str(twice);
    // The in-place string overload must give the same count and the same bytes.
    EXPECT_EQ(2, NaluUtil::removeEmulation(inPlace));
    EXPECT_EQ(copied, inPlace);
}

TEST(NaluUtil, SplitParameterSetsFromAnnexBWithEitherStartCode) {
    const Bytes sps = bytes({0x67, 0x64, 0, 0x28, 0xAC});
    const Bytes pps = bytes({0x68, 0xEE, 0x3C, 0x80});
    const Bytes forms[] = {
        concat({bytes({0, 0, 0, 1}), sps, bytes({0, 0, 0, 1}), pps}),
        concat({bytes({0, 0, 1}), sps, bytes({0, 0, 1}), pps}),
        concat({bytes({0, 0, 0, 1}), sps, bytes({0, 0, 1}), pps, bytes({0, 0, 0, 1, 6, 5, 5, 5})}),
    };
    // For four-byte, three-byte and mixed start codes alike, the outputs hold the sets without
    // their start codes, and a unit after the PPS does not leak into it.
    for (const auto& data : forms) {
        std::string outSps;
        std::string outPps;
        ASSERT_TRUE(NaluUtil::splitParameterSets(data.data(), data.size(), outSps, outPps))
            << hex(data);
        EXPECT_EQ(str(sps), outSps) << hex(data);
        EXPECT_EQ(str(pps), outPps) << hex(data);
    }
    std::string a;
    std::string b;
    const Bytes alone = concat({bytes({0, 0, 0, 1}), sps});
    // An SPS without a PPS fails, and so does an empty input.
    EXPECT_FALSE(NaluUtil::splitParameterSets(alone.data(), alone.size(), a, b));
    EXPECT_FALSE(NaluUtil::splitParameterSets(alone.data(), 0, a, b));
}

TEST(NaluUtil, AvcCRoundTripAndTruncatedRecords) {
    const Bytes annexB = bytes({0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0xAC, 0, 0, 0, 1, 0x68, 0xEE});
    std::string record;
    // The Annex B sets become a record: 1, the three SPS bytes after its header, 0xFF, 0xE1 for
    // one SPS, its 16-bit length 5 and bytes, then one PPS with length 2 and its bytes.
    ASSERT_TRUE(NaluUtil::toAvcC(annexB.data(), annexB.size(), record));
    EXPECT_EQ(hex(bytes({1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0, 0x28, 0xAC, 1, 0, 2,
                         0x68, 0xEE})),
              hex(fromStr(record)));

    std::string sps;
    std::string pps;
    ASSERT_TRUE(NaluUtil::splitParameterSets(record, sps, pps));
    EXPECT_EQ(str(bytes({0x67, 0x64, 0, 0x28, 0xAC})), sps);
    EXPECT_EQ(str(bytes({0x68, 0xEE})), pps);

    // Every cut of the record short of its end is refused without reading past it.
    for (size_t len = 1; len < record.size(); ++len) {
        const Bytes cut(record.begin(), record.begin() + len);
        EXPECT_FALSE(NaluUtil::splitParameterSets(cut.data(), cut.size(), sps, pps)) << len;
    }

    std::string copied;
    const Bytes other = bytes({1, 2, 3});
    // Input with no start code is copied through unchanged and counts as success.
    ASSERT_TRUE(NaluUtil::toAvcC(other.data(), other.size(), copied));
    EXPECT_EQ(str(other), copied);
}

TEST(NaluUtil, MakeAvcCRefusesSetsItCannotDescribe) {
    std::string out = "untouched";
    // Without explicit profile and level, makeAvcC refuses a 2-byte SPS, an SPS too long for a
    // 16-bit length, and an empty PPS; out stays untouched on each refusal.
    EXPECT_FALSE(NaluUtil::makeAvcC(std::string("\x67\x42", 2), std::string("\x68", 1), out));
    EXPECT_FALSE(NaluUtil::makeAvcC(std::string(70000, 'x'), std::string("\x68", 1), out));
    EXPECT_FALSE(NaluUtil::makeAvcC(std::string("\x67\x42\x00\x1f", 4), std::string(), out));
    EXPECT_EQ("untouched", out);
    ASSERT_TRUE(
        NaluUtil::makeAvcC(std::string("\x67\x42", 2), std::string("\x68", 1), 0x42, 0x1F, out));
    EXPECT_EQ(hex(bytes({1, 0x42, 0, 0x1F, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68})),
              hex(fromStr(out)));
}

TEST(NaluUtil, ProfileLevelIdAndHex) {
    int profile = 0;
    int level = 0;
    // The first two hex digits give the profile and the last two the level; the middle pair does
    // not appear in either output.
    ASSERT_TRUE(NaluUtil::parseProfileLevelId("42e01f", profile, level));
    EXPECT_EQ(0x42, profile);
    EXPECT_EQ(0x1F, level);
    // Five characters are refused.
    EXPECT_FALSE(NaluUtil::parseProfileLevelId("42e01", profile, level));
    profile = level = -1;
    EXPECT_TRUE(NaluUtil::parseProfileLevelId("42zz1f", profile, level));
    EXPECT_EQ(-1, profile);

    std::string out;
    EXPECT_EQ(1, NaluUtil::hexDecode("aB0", out));  // odd nibble dropped
    EXPECT_EQ(str(bytes({0xAB})), out);
    // hexDecode accepts both letter cases, stops at the first character that is not hex ("g") and
    // appends to out, so 0xAB from the call before is kept.
    EXPECT_EQ(2, NaluUtil::hexDecode("0fF0g1", out));
    EXPECT_EQ(str(bytes({0xAB, 0x0F, 0xF0})), out);
}

TEST(NaluUtil, SpropParameterSets) {
    std::string sps;
    std::string pps;
    const std::string text = "Z0IAH5WoFAFuQA==,aM48gA==";
    // Two base64 items separated by a comma fill the SPS and the PPS, in that order.
    ASSERT_TRUE(NaluUtil::parseSpropParameterSets(text.c_str(), text.size(), sps, pps));
    EXPECT_EQ(hex(bytes({0x67, 0x42, 0x00, 0x1F, 0x95, 0xA8, 0x14, 0x01, 0x6E, 0x40})),
              hex(fromStr(sps)));
    EXPECT_EQ(hex(bytes({0x68, 0xCE, 0x3C, 0x80})), hex(fromStr(pps)));
    // A single item with no comma, a null pointer, or a character outside base64 each make the
    // parse fail.
    EXPECT_FALSE(NaluUtil::parseSpropParameterSets("Z0IAH5", 6, sps, pps));
    EXPECT_FALSE(NaluUtil::parseSpropParameterSets(nullptr, 6, sps, pps));
    EXPECT_FALSE(NaluUtil::parseSpropParameterSets("Z0!A,aM48", 9, sps, pps));
}

}  // namespace
