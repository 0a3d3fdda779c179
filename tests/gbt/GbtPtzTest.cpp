/*
 * Tests the 8-byte PTZ code: gbtPtzInit, gbtPtzSet and its helpers, which place a command in byte
 * 3 and its values in bytes 4, 5 or the upper half of byte 6, gbtPtzGet, which reads them back by
 * the same layout, and conversion to and from 16 hex digits. Byte 7 is the checksum, the low 8
 * bits of the sum of bytes 0 to 6, and every writer must renew it. Expected bytes are given
 * without the checksum and completed by signedBytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GbtCodes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies all eight bytes, checksum included, so comparisons also cover byte 7.
Bytes bytesOf(const GBT_PtzCode& code) { return Bytes(code.bytes, code.bytes + 8); }

GBT_PtzCode codeOf(const Bytes& bytes) {
    GBT_PtzCode code{};
    std::memcpy(code.bytes, bytes.data(), 8);
    return code;
}

// Bytes 0 to 6 of an instruction with its checksum appended.
Bytes signedBytes(Bytes bytes) {
    // Only the low 8 bits of the sum are kept. For the empty instruction, the sum 0xA5 of 0xA5 and
    // six zeros gives checksum 0xA5.
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(sum));
    return bytes;
}

// An instruction under way: address 0x301, data 0x11 and 0x22, zoom speed 7.
const Bytes kBase = {0xA5, 0x0F, 0x01, 0x09, 0x11, 0x22, 0x73, 0x00};

// Filling with 0x5A first shows that Init writes all eight bytes.
TEST(Ptz, InitGivesTheEmptyInstruction) {
    GBT_PtzCode code;
    std::memset(&code, 0x5A, sizeof(code));
    gbtPtzInit(&code);
    EXPECT_EQ(bytesOf(code), (Bytes{0xA5, 0, 0, 0, 0, 0, 0, 0xA5}));
}

struct SetCase {
    int command;
    uint8_t value1;
    uint8_t value2;
    Bytes expected;  // bytes 0 to 6; the checksum follows
};

// Bytes 1 and 2 always keep their values. Commands 1, 2, 65, 66, 140 and 141 put value1 in byte 4.
// Commands 4, 8, 68, 72, 129, 130 and 131 put it in byte 5. Commands 16 and 32 put it in the upper
// half of byte 6, so 5 turns 0x73 into 0x53 and 0x1F keeps only its low 4 bits, giving 0xF3.
// Commands 0 and 64 clear bytes 4 and 5 and the upper half of byte 6. The combined commands 9 and
// 132 take both values.
TEST(Ptz, SetPutsEachValueWhereItsCommandKeepsIt) {
    const SetCase cases[] = {
        {0, 7, 9, {0xA5, 0x0F, 0x01, 0, 0, 0, 0x03}},
        {1, 7, 9, {0xA5, 0x0F, 0x01, 1, 7, 0x22, 0x73}},
        {2, 7, 9, {0xA5, 0x0F, 0x01, 2, 7, 0x22, 0x73}},
        {4, 7, 9, {0xA5, 0x0F, 0x01, 4, 0x11, 7, 0x73}},
        {8, 7, 9, {0xA5, 0x0F, 0x01, 8, 0x11, 7, 0x73}},
        {16, 5, 9, {0xA5, 0x0F, 0x01, 16, 0x11, 0x22, 0x53}},
        {32, 0x1F, 9, {0xA5, 0x0F, 0x01, 32, 0x11, 0x22, 0xF3}},  // speed keeps 4 bits
        {64, 7, 9, {0xA5, 0x0F, 0x01, 64, 0, 0, 0x03}},
        {65, 7, 9, {0xA5, 0x0F, 0x01, 65, 7, 0x22, 0x73}},
        {66, 7, 9, {0xA5, 0x0F, 0x01, 66, 7, 0x22, 0x73}},
        {68, 7, 9, {0xA5, 0x0F, 0x01, 68, 0x11, 7, 0x73}},
        {72, 7, 9, {0xA5, 0x0F, 0x01, 72, 0x11, 7, 0x73}},
        {129, 7, 9, {0xA5, 0x0F, 0x01, 129, 0x11, 7, 0x73}},
        {130, 7, 9, {0xA5, 0x0F, 0x01, 130, 0x11, 7, 0x73}},
        {131, 7, 9, {0xA5, 0x0F, 0x01, 131, 0x11, 7, 0x73}},
        {140, 7, 9, {0xA5, 0x0F, 0x01, 140, 7, 0x22, 0x73}},
        {141, 7, 9, {0xA5, 0x0F, 0x01, 141, 7, 0x22, 0x73}},
        {9, 7, 9, {0xA5, 0x0F, 0x01, 9, 7, 9, 0x73}},  // right and up together
        {132, 3, 4, {0xA5, 0x0F, 0x01, 132, 3, 4, 0x73}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.command);
        GBT_PtzCode code = codeOf(kBase);
        EXPECT_EQ(gbtPtzSet(&code, c.command, c.value1, c.value2), 1);
        EXPECT_EQ(bytesOf(code), signedBytes(c.expected));
    }
}

// The low half of byte 6 (here 0x03) survives both the speed set and the stop, which clears only
// the speed half. Get on command 16 reads the speed 5 back out of the upper half.
TEST(Ptz, ZoomSpeedSharesItsByteWithTheAddress) {
    GBT_PtzCode code{};
    gbtPtzInit(&code);
    code.bytes[6] = 0x03;
    gbtPtzSet(&code, 16, 5, 0);
    EXPECT_EQ(code.bytes[6], 0x53);
    int command = -1;
    uint8_t value1 = 0;
    gbtPtzGet(&code, &command, &value1, nullptr);
    EXPECT_EQ(command, 16);
    EXPECT_EQ(value1, 5);
    gbtPtzSetStop(&code);
    EXPECT_EQ(bytesOf(code), signedBytes({0xA5, 0, 0, 0, 0, 0, 0x03}));
}

struct HelperCase {
    const char* name;
    void (*apply)(GBT_PtzCode*);
    Bytes expected;  // bytes 0 to 6
};

// gbtPtzSetPtz with 129 leaves bytes 4 to 6 unchanged, whereas gbtPtzSet writes byte 5. The preset
// helper rejects 128 and the aux helper rejects 139, and both leave every byte, command byte 9
// included, as it was. Even then the checksum is rewritten, since kBase starts with a wrong one.
TEST(Ptz, HelpersChangeOnlyTheirBytesAndAlwaysRenewTheChecksum) {
    const HelperCase cases[] = {
        {"pan right",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 1, 7); },
         {0xA5, 0x0F, 0x01, 1, 7, 0x22, 0x73}},
        {"tilt up",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 8, 7); },
         {0xA5, 0x0F, 0x01, 8, 0x11, 7, 0x73}},
        {"zoom out",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 32, 2); },
         {0xA5, 0x0F, 0x01, 32, 0x11, 0x22, 0x23}},
        {"focus",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 65, 7); },
         {0xA5, 0x0F, 0x01, 65, 7, 0x22, 0x73}},
        {"iris",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 72, 7); },
         {0xA5, 0x0F, 0x01, 72, 0x11, 7, 0x73}},
        {"speed ignored",
         [](GBT_PtzCode* c) { gbtPtzSetPtz(c, 129, 7); },
         {0xA5, 0x0F, 0x01, 129, 0x11, 0x22, 0x73}},
        {"stop", gbtPtzSetStop, {0xA5, 0x0F, 0x01, 0, 0, 0, 0x03}},
        {"focus/iris stop", gbtPtzSetFiStop, {0xA5, 0x0F, 0x01, 64, 0, 0, 0x03}},
        {"preset call",
         [](GBT_PtzCode* c) { gbtPtzSetPreset(c, 130, 5); },
         {0xA5, 0x0F, 0x01, 130, 0x11, 5, 0x73}},
        {"not a preset",
         [](GBT_PtzCode* c) { gbtPtzSetPreset(c, 128, 5); },
         {0xA5, 0x0F, 0x01, 9, 0x11, 0x22, 0x73}},
        {"aux on",
         [](GBT_PtzCode* c) { gbtPtzSetAux(c, 140, 3); },
         {0xA5, 0x0F, 0x01, 140, 3, 0x22, 0x73}},
        {"not aux",
         [](GBT_PtzCode* c) { gbtPtzSetAux(c, 139, 3); },
         {0xA5, 0x0F, 0x01, 9, 0x11, 0x22, 0x73}},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.name);
        GBT_PtzCode code = codeOf(kBase);  // its checksum byte is wrong on purpose
        c.apply(&code);
        EXPECT_EQ(bytesOf(code), signedBytes(c.expected));
    }
}

struct GetCase {
    Bytes bytes;  // bytes 0 to 6
    int command;
    int value1;  // -1: left alone
    int value2;
};

// Get uses the same layout as Set: commands 0 and 64 report no value, 2 and 141 read byte 4, 4 and
// 131 read byte 5, and 32 reads the upper half of 0x53, which is 5. The combined commands 134 and
// 10 report both bytes. Outputs not written keep 0xEE, and all three outputs may be null.
TEST(Ptz, GetReportsTheValuesOfTheCommandAndLeavesTheOthers) {
    const GetCase cases[] = {
        {{0xA5, 0, 0, 0, 7, 9, 0x50}, 0, -1, -1},  {{0xA5, 0, 0, 64, 7, 9, 0x50}, 64, -1, -1},
        {{0xA5, 0, 0, 2, 7, 9, 0x50}, 2, 7, -1},   {{0xA5, 0, 0, 141, 7, 9, 0x50}, 141, 7, -1},
        {{0xA5, 0, 0, 4, 7, 9, 0x50}, 4, 9, -1},   {{0xA5, 0, 0, 131, 7, 9, 0x50}, 131, 9, -1},
        {{0xA5, 0, 0, 32, 7, 9, 0x53}, 32, 5, -1}, {{0xA5, 0, 0, 134, 7, 9, 0x50}, 134, 7, 9},
        {{0xA5, 0, 0, 10, 7, 9, 0x50}, 10, 7, 9},  // left and up together
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.command);
        GBT_PtzCode code = codeOf(signedBytes(c.bytes));
        int command = -1;
        uint8_t value1 = 0xEE;
        uint8_t value2 = 0xEE;
        EXPECT_EQ(gbtPtzGet(&code, &command, &value1, &value2), 1);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(value1, c.value1 < 0 ? 0xEE : c.value1);
        EXPECT_EQ(value2, c.value2 < 0 ? 0xEE : c.value2);
        EXPECT_EQ(gbtPtzGet(&code, nullptr, nullptr, nullptr), 1);
    }
}

// Nothing is written unless the 16 digits and the NUL fit, so size 16 leaves all 20 bytes as '#'
// and returns 0. With size 17 the digits are uppercase and byte 17 stays '#'. A null buffer
// returns 0.
TEST(Ptz, MakeWritesSixteenUppercaseDigitsOnlyWhenTheNulFits) {
    GBT_PtzCode code = codeOf({0xA5, 0x0F, 0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE});
    char text[20];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtPtzMake(&code, text, 16), 0);
    EXPECT_EQ(std::string(text, sizeof(text)), std::string(sizeof(text), '#'));
    EXPECT_EQ(gbtPtzMake(&code, text, 17), 16);
    EXPECT_STREQ(text, "A50F011A2B3C4DFE");
    EXPECT_EQ(text[17], '#');
    EXPECT_EQ(gbtPtzMake(&code, nullptr, 17), 0);
}

struct PtzParseCase {
    const char* text;
    int length;
    int result;
    Bytes expected;
};

// The bytes are read as pairs of hex digits in either case, and anything after 16 digits is
// ignored. A length under 16 returns 0 and changes nothing. A pair with a non-hex character ("zz",
// "G0", "-1", " 0") leaves that byte as it was, while the other bytes are still read and the
// result is still 1.
TEST(Ptz, ParseReadsTheFirstSixteenHexDigitsOfEitherCase) {
    const Bytes before = {1, 2, 3, 4, 5, 6, 7, 8};
    const PtzParseCase cases[] = {
        {"A50F011A2B3C4DFE", 16, 1, {0xA5, 0x0F, 0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}},
        {"a50f011a2b3c4dfe", 16, 1, {0xA5, 0x0F, 0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}},
        {"A50F011A2B3C4DFE99", 18, 1, {0xA5, 0x0F, 0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}},
        {"A50F011A2B3C4DF", 15, 0, before},
        {"A5zz011AG03C4DFE", 16, 1, {0xA5, 2, 0x01, 0x1A, 5, 0x3C, 0x4D, 0xFE}},
        {"A5-1011A 03C4DFE", 16, 1, {0xA5, 2, 0x01, 0x1A, 5, 0x3C, 0x4D, 0xFE}},
    };
    for (const PtzParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        GBT_PtzCode code = codeOf(before);
        EXPECT_EQ(gbtPtzParse(&code, c.text, c.length), c.result);
        EXPECT_EQ(bytesOf(code), c.expected);
    }
}

// The length check uses the given length, not the text, so a 4-character text passed with length
// 16 returns 1. Only its two whole pairs are converted, and reading stops at the NUL.
TEST(Ptz, ParseStopsAtTheEndOfATextShorterThanItsLength) {
    // Exactly sized on the heap so that a read past the NUL is caught.
    auto text = std::make_unique<char[]>(5);
    std::memcpy(text.get(), "A50F", 5);
    GBT_PtzCode code = codeOf({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(gbtPtzParse(&code, text.get(), 16), 1);
    EXPECT_EQ(bytesOf(code), (Bytes{0xA5, 0x0F, 3, 4, 5, 6, 7, 8}));
}

// The instruction is built with a speed command and then the preset helper, and the text
// gbtPtzMake writes must parse back byte for byte, checksum included.
TEST(Ptz, MadeTextParsesBackToTheSameInstruction) {
    GBT_PtzCode code{};
    gbtPtzInit(&code);
    gbtPtzSet(&code, 16, 9, 0);
    gbtPtzSetPreset(&code, 129, 200);
    char text[17];
    ASSERT_EQ(gbtPtzMake(&code, text, sizeof(text)), 16);
    GBT_PtzCode back{};
    ASSERT_EQ(gbtPtzParse(&back, text, 16), 1);
    EXPECT_EQ(bytesOf(back), bytesOf(code));
}

}  // namespace
