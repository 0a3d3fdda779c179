// The format-parameter readers of H.264 and AAC media.

#include <gtest/gtest.h>

#include <vector>

#include "SdpAacFmtp.h"
#include "SdpH264Fmtp.h"

namespace {

// profile-level-id is kept as text, and its first and last byte pairs are read as hexadecimal, so
// "64001F" gives profileIdc 0x64 and levelIdc 0x1F. The first sprop set fills sps and the second
// fills pps.
TEST(SdpH264Fmtp, ReadsModeProfileAndParameterSets) {
    SdpH264Fmtp fmtp;
    EXPECT_TRUE(fmtp.parse(
        "packetization-mode=1;profile-level-id=64001F;sprop-parameter-sets=Z2QAH6w=,aO48sA=="));
    EXPECT_EQ(fmtp.packetizationMode, 1);
    EXPECT_EQ(fmtp.profileLevelId, "64001F");
    EXPECT_EQ(fmtp.profileIdc, 0x64);
    EXPECT_EQ(fmtp.levelIdc, 0x1F);
    EXPECT_EQ(fmtp.sps, (std::vector<uint8_t>{0x67, 0x64, 0x00, 0x1F, 0xAC}));
    EXPECT_EQ(fmtp.pps, (std::vector<uint8_t>{0x68, 0xEE, 0x3C, 0xB0}));
}

// Bad input is skipped piece by piece. An unreadable first set leaves sps empty while pps is still
// read. A profile shorter than six characters leaves profileIdc at 0 and still reads the sets.
TEST(SdpH264Fmtp, OddProfilesAndBadParameterSetsLeaveWhatTheyCannotRead) {
    SdpH264Fmtp fmtp;
    fmtp.parse("profile-level-id=4zE01f;sprop-parameter-sets=!!!!,aO48sA==");
    EXPECT_EQ(fmtp.profileIdc, 0x40) << "a non-hexadecimal digit counts as 0";
    EXPECT_EQ(fmtp.levelIdc, 0x1f);
    EXPECT_TRUE(fmtp.sps.empty());
    EXPECT_EQ(fmtp.pps.size(), 4u);

    SdpH264Fmtp shortProfile;
    shortProfile.parse("profile-level-id=42e0;sprop-parameter-sets=Z2QAH6w=");
    EXPECT_EQ(shortProfile.profileIdc, 0);
    EXPECT_EQ(shortProfile.sps.size(), 5u);
    EXPECT_TRUE(shortProfile.pps.empty());
}

// The mpeg4-generic parameters are stored as given: mode and config as text, and the three lengths
// and streamtype as integers.
TEST(SdpAacFmtp, ReadsTheMpeg4GenericParameters) {
    SdpAacFmtp fmtp;
    EXPECT_TRUE(fmtp.parse(
        "streamtype=5;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;indexdeltalength=3"));
    EXPECT_EQ(fmtp.streamType, 5);
    EXPECT_EQ(fmtp.mode, "AAC-hbr");
    EXPECT_EQ(fmtp.config, "1408");
    EXPECT_EQ(fmtp.sizeLength, 13);
    EXPECT_EQ(fmtp.indexLength, 3);
    EXPECT_EQ(fmtp.indexDeltaLength, 3);
}

}  // namespace
