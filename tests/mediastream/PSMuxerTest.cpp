#include <gtest/gtest.h>

#include "CodecName.h"
#include "Crc32.h"
#include "PSMuxer.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;

struct Muxed {
    bool ok = false;
    Bytes bytes;
};

Muxed muxVideo(av::PSMuxer& muxer, const Bytes& frame, bool key, int64_t pts) {
    uint8_t* out = nullptr;
    int size = 0;
    Muxed result;
    result.ok = muxer.muxVideo(frame.data(), static_cast<int>(frame.size()), key, pts, &out, &size);
    if (result.ok) {
        result.bytes.assign(out, out + size);
    }
    return result;
}

Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + n);
}

TEST(PSMuxer, PackHeaderCarriesTheClockAndFixedFields) {
    struct Case {
        int64_t pts;
        const char* expected;
    };
    const Case cases[] = {
        {0, "00 00 01 BA 44 00 04 00 06 17 00 00 03 F8"},
        {90000, "00 00 01 BA 44 00 16 FC 86 17 00 00 03 F8"},
        // At and beyond 2^33 the clock wraps.
        {(int64_t{1} << 33) + 90000, "00 00 01 BA 44 00 16 FC 86 17 00 00 03 F8"},
    };
    for (const auto& c : cases) {
        av::PSMuxer muxer;
        muxer.setCodec(av::kCodecH264, 0);
        const Muxed m = muxVideo(muxer, bytes({0x41, 0x9A}), false, c.pts);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(c.expected, hex(slice(m.bytes, 0, 14))) << c.pts;
    }
}

TEST(PSMuxer, PesHeaderOfVideoChunk) {
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    const Muxed m = muxVideo(muxer, filled(100, 0x55), false, 90000);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(14u + 14u + 100u, m.bytes.size());
    EXPECT_EQ("00 00 01 E0 00 6C 84 80 05 21 00 05 BF 21", hex(slice(m.bytes, 14, 14)));
    const Muxed wrapped = muxVideo(muxer, filled(100, 0x55), false, (int64_t{1} << 33) + 90000);
    EXPECT_EQ(m.bytes, wrapped.bytes);
}

// The map ends in a real CRC_32 (the checksum over the whole map, CRC included, is 0).
TEST(PSMuxer, KeyFrameCarriesSystemHeaderAndMapWithCrc) {
    struct Case {
        int audio;
        const char* map;
    };
    const Case cases[] = {
        {av::kCodecPcmAlaw,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 1B E0 00 00 90 C0 00 00 FE DF B1 D7"},
        {0, "00 00 01 BC 00 0E E0 FF 00 00 00 04 1B E0 00 00 F4 DC BD 45"},
    };
    for (const auto& c : cases) {
        av::PSMuxer muxer;
        ASSERT_TRUE(muxer.setCodec(av::kCodecH264, c.audio));
        const Bytes frame = bytes({0, 0, 0, 1, 0x65, 0x88, 0x84});
        const Muxed m = muxVideo(muxer, frame, true, 0);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ("00 00 01 BB 00 09 80 00 01 00 21 7F E0 E0 20", hex(slice(m.bytes, 14, 15)));
        const size_t mapSize = c.audio != 0 ? 24 : 20;
        const Bytes map = slice(m.bytes, 29, mapSize);
        EXPECT_EQ(c.map, hex(map));
        EXPECT_EQ(0u, av::Crc32::mpeg(map.data(), map.size())) << hex(map);
        // The frame follows as one PES.
        EXPECT_EQ(29 + mapSize + 14 + frame.size(), m.bytes.size());
    }
}

TEST(PSMuxer, CrcMatchesTheKnownCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(0x0376E6E7u,
              av::Crc32::mpeg(reinterpret_cast<const uint8_t*>(check.data()), check.size()));
}

// Splits PES packets from muxer output that follows the pack/system/map headers.
std::vector<Bytes> pesPayloads(const Bytes& stream, size_t from) {
    std::vector<Bytes> payloads;
    size_t pos = from;
    while (pos + 6 <= stream.size()) {
        EXPECT_EQ("00 00 01", hex(slice(stream, pos, 3)));
        const size_t length = (size_t{stream[pos + 4]} << 8) | stream[pos + 5];
        const size_t header = 9 + stream[pos + 8];
        payloads.push_back(slice(stream, pos + header, length + 6 - header));
        pos += 6 + length;
    }
    EXPECT_EQ(stream.size(), pos);
    return payloads;
}

TEST(PSMuxer, KeyFrameGetsOnePesPerNalUnitWithItsStartCode) {
    const Bytes sps = concat({bytes({0, 0, 0, 1, 0x67}), filled(10, 0x42)});
    const Bytes pps = concat({bytes({0, 0, 0, 1, 0x68}), filled(4, 0xCE)});
    const Bytes idr = concat({bytes({0, 0, 1, 0x65}), filled(200, 0x88)});
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    const Muxed m = muxVideo(muxer, concat({sps, pps, idr}), true, 3600);
    ASSERT_TRUE(m.ok);
    const auto payloads = pesPayloads(m.bytes, 14 + 15 + 20);
    ASSERT_EQ(3u, payloads.size());
    EXPECT_EQ(sps, payloads[0]);
    EXPECT_EQ(pps, payloads[1]);
    EXPECT_EQ(concat({bytes({0}), idr}), payloads[2]);  // behind a four-byte start code
}

TEST(PSMuxer, LargeFrameIsCutIntoPesChunks) {
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    const Muxed m = muxVideo(muxer, filled(150000, 0x77), false, 0);
    ASSERT_TRUE(m.ok);
    const auto payloads = pesPayloads(m.bytes, 14);
    ASSERT_EQ(3u, payloads.size());
    EXPECT_EQ(65520u, payloads[0].size());
    EXPECT_EQ(65520u, payloads[1].size());
    EXPECT_EQ(18960u, payloads[2].size());
}

TEST(PSMuxer, AudioNeedsItsCodecAndGetsPesOnly) {
    av::PSMuxer muxer;
    const Bytes unit = filled(320, 0xD5);
    uint8_t* out = nullptr;
    int size = 0;
    EXPECT_FALSE(muxer.muxAudio(unit.data(), 320, 0, &out, &size));
    ASSERT_TRUE(muxer.setCodec(av::kCodecH264, av::kCodecPcmAlaw));
    ASSERT_TRUE(muxer.muxAudio(unit.data(), 320, 90000, &out, &size));
    ASSERT_EQ(334, size);
    EXPECT_EQ("00 00 01 C0 01 48 84 80 05 21 00 05 BF 21", hex(out, 14));
}

TEST(PSMuxer, RefusesEmptyInputAndKeepsCodecsOnEmptySetCodec) {
    av::PSMuxer muxer;
    ASSERT_TRUE(muxer.setCodec(av::kCodecHevc, av::kCodecPcmMulaw));
    EXPECT_FALSE(muxer.setCodec(0, 0));
    uint8_t* out = nullptr;
    int size = 0;
    const uint8_t one = 1;
    EXPECT_FALSE(muxer.muxVideo(nullptr, 10, true, 0, &out, &size));
    EXPECT_FALSE(muxer.muxVideo(&one, 0, true, 0, &out, &size));
    EXPECT_FALSE(muxer.muxAudio(&one, 0, 0, &out, &size));
    const Muxed m = muxVideo(muxer, bytes({0, 0, 0, 1, 0x26, 0x01, 0xAF}), true, 0);
    ASSERT_TRUE(m.ok);
    // HEVC then mu-law, from the codecs kept across the refused setCodec.
    EXPECT_EQ("24 E0 00 00 91 C0 00 00", hex(slice(m.bytes, 29 + 12, 8)));
}

Bytes muxIntoPacket(av::PSMuxer& muxer, const Bytes& frame, bool key, int64_t pts, int64_t dts) {
    av::MediaPacket packet;
    EXPECT_TRUE(
        muxer.muxVideo(frame.data(), static_cast<int>(frame.size()), key, pts, dts, packet));
    return Bytes(packet.data, packet.data + packet.size);
}

// The headers are written a byte at a time; these are the bytes of the bit-by-bit
// writers they replaced, for clocks whose bits alternate, run full, or wrap at 2^33.
// The muxer's buffer and a caller's packet get the same bytes.
TEST(PSMuxer, HeadersKeepTheirBytesForEveryClockBitPattern) {
    struct Case {
        int64_t clock;
        const char* frame;  // a two-byte P frame
        const char* unit;   // a three-byte audio unit
    };
    const Case cases[] = {
        {0,
         "00 00 01 BA 44 00 04 00 06 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 21 00 01 00 01 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 21 00 01 00 01 D5 D5 D5"},
        {90000,
         "00 00 01 BA 44 00 16 FC 86 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 21 00 05 BF 21 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 21 00 05 BF 21 D5 D5 D5"},
        {0x1FFFFFFFF,
         "00 00 01 BA 7F FF FF FF FE 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 2F FF FF FF FF 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 2F FF FF FF FF D5 D5 D5"},
        {0x155555555,
         "00 00 01 BA 6D 55 56 AA AE 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 2B 55 55 AA AB 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 2B 55 55 AA AB D5 D5 D5"},
        {0xAAAAAAAA,
         "00 00 01 BA 56 AA AD 55 56 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 25 AA AB 55 55 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 25 AA AB 55 55 D5 D5 D5"},
        {int64_t{1} << 32,
         "00 00 01 BA 64 00 04 00 06 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 29 00 01 00 01 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 29 00 01 00 01 D5 D5 D5"},
        {(int64_t{1} << 33) + 5,
         "00 00 01 BA 44 00 04 00 2E 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 21 00 01 00 0B 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 21 00 01 00 0B D5 D5 D5"},
        {-1,
         "00 00 01 BA 7F FF FF FF FE 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 2F FF FF FF FF 41 "
         "9A",
         "00 00 01 C0 00 0B 84 80 05 2F FF FF FF FF D5 D5 D5"},
    };
    const Bytes frame = bytes({0x41, 0x9A});
    const Bytes unit = bytes({0xD5, 0xD5, 0xD5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        av::PSMuxer muxer;
        ASSERT_TRUE(muxer.setCodec(av::kCodecH264, av::kCodecPcmAlaw));
        const Muxed m = muxVideo(muxer, frame, false, c.clock);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(c.frame, hex(m.bytes));
        EXPECT_EQ(c.frame, hex(muxIntoPacket(muxer, frame, false, c.clock, c.clock)));
        uint8_t* out = nullptr;
        int size = 0;
        ASSERT_TRUE(muxer.muxAudio(unit.data(), 3, c.clock, &out, &size));
        EXPECT_EQ(c.unit, hex(out, static_cast<size_t>(size)));
        av::MediaPacket packet;
        ASSERT_TRUE(muxer.muxAudio(unit.data(), 3, c.clock, packet));
        EXPECT_EQ(c.unit, hex(packet.data, static_cast<size_t>(packet.size)));
    }
}

// Key frames as the bit-by-bit writers gave them: pack header, system header, the
// map of every codec pair, one PES per unit (SPS, PPS, slice). The PPS's three-byte
// start code gets a zero in front for H.264 and HEVC, whose units some receivers
// cut only at four-byte ones.
TEST(PSMuxer, KeyFramesKeepTheirBytesForEveryCodecPair) {
    const std::string pack = "00 00 01 BA 44 00 04 70 86 17 00 00 03 F8 ";
    const std::string system = "00 00 01 BB 00 09 80 00 01 00 21 7F E0 E0 20 ";
    const std::string sps = " 00 00 01 E0 00 0E 84 80 05 21 00 01 1C 21 00 00 00 01 67 42";
    const std::string slice = " 00 00 01 E0 00 0E 84 80 05 21 00 01 1C 21 00 00 00 01 65 88";
    const std::string shortPps = " 00 00 01 E0 00 0D 84 80 05 21 00 01 1C 21 00 00 01 68 CE";
    const std::string widePps = " 00 00 01 E0 00 0E 84 80 05 21 00 01 1C 21 00 00 00 01 68 CE";
    struct Case {
        int video;
        int audio;
        const char* map;
        const std::string& pps;
    };
    const Case cases[] = {
        {av::kCodecH264, 0, "00 00 01 BC 00 0E E0 FF 00 00 00 04 1B E0 00 00 F4 DC BD 45", widePps},
        {av::kCodecH264, av::kCodecPcmAlaw,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 1B E0 00 00 90 C0 00 00 FE DF B1 D7", widePps},
        {av::kCodecHevc, av::kCodecPcmMulaw,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 24 E0 00 00 91 C0 00 00 82 32 08 75", widePps},
        {av::kCodecMpeg4, av::kCodecAac,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 10 E0 00 00 0F C0 00 00 72 2B 7F 68", shortPps},
        {av::kCodecMpeg2Video, av::kCodecMp3,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 02 E0 00 00 04 C0 00 00 F1 2D 4B 53", shortPps},
        {0, av::kCodecAc3, "00 00 01 BC 00 0E E0 FF 00 00 00 04 81 C0 00 00 DB CB 8D C8", shortPps},
        {av::kCodecH264, av::kCodecG722,
         "00 00 01 BC 00 12 E0 FF 00 00 00 08 1B E0 00 00 00 C0 00 00 AF 2D A1 69", widePps},
    };
    const Bytes frame =
        bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + "/" + std::to_string(c.audio));
        av::PSMuxer muxer;
        ASSERT_TRUE(muxer.setCodec(c.video, c.audio));
        const Muxed m = muxVideo(muxer, frame, true, 3600);
        ASSERT_TRUE(m.ok);
        const std::string expected = pack + system + c.map + sps + c.pps + slice;
        EXPECT_EQ(expected, hex(m.bytes));
        EXPECT_EQ(expected, hex(muxIntoPacket(muxer, frame, true, 3600, 3600)));
    }
}

// With B-frames a frame is decoded before it is shown: its PES headers carry both
// times and the pack's SCR is the decoding time, so that a receiver's clock never
// has to run backwards.
TEST(PSMuxer, FrameDecodedBeforeItIsShownCarriesPtsAndDts) {
    av::PSMuxer muxer;
    ASSERT_TRUE(muxer.setCodec(av::kCodecH264, 0));
    const Bytes frame = bytes({0x41, 0x9A});
    EXPECT_EQ(
        "00 00 01 BA 44 00 04 70 86 17 00 00 03 F8 "
        "00 00 01 E0 00 0F 84 C0 0A 31 00 01 38 41 11 00 01 1C 21 41 9A",
        hex(muxIntoPacket(muxer, frame, false, 7200, 3600)));
    // Equal times, also when they differ by a multiple of 2^33, give the PTS only.
    const std::string ptsOnly =
        "00 00 01 BA 44 00 04 70 86 17 00 00 03 F8 00 00 01 E0 00 0A 84 80 05 21 00 01 1C 21 41 "
        "9A";
    EXPECT_EQ(ptsOnly, hex(muxIntoPacket(muxer, frame, false, 3600, 3600)));
    EXPECT_EQ(ptsOnly, hex(muxIntoPacket(muxer, frame, false, 3600, 3600 + (int64_t{1} << 33))));

    // Every chunk of a large frame carries both; the longest PES stays below 65536.
    av::MediaPacket packet;
    const Bytes large = filled(150000, 0x77);
    ASSERT_TRUE(muxer.muxVideo(large.data(), 150000, false, 10800, 3600, packet));
    const Bytes stream(packet.data, packet.data + packet.size);
    ASSERT_EQ(14u + 3 * 19 + 150000, stream.size());
    size_t pos = 14;
    for (size_t chunk : {65520u, 65520u, 18960u}) {
        EXPECT_EQ(chunk + 13, (size_t{stream[pos + 4]} << 8) | stream[pos + 5]);
        EXPECT_EQ("C0 0A", hex(slice(stream, pos + 7, 2)));
        pos += 19 + chunk;
    }
}

std::vector<Bytes> payloadsOfKeyFrame(int codec, const Bytes& frame) {
    av::PSMuxer muxer;
    muxer.setCodec(codec, 0);
    const Bytes stream = muxIntoPacket(muxer, frame, true, 3600, 3600);
    return pesPayloads(stream, 14 + 15 + 20);
}

// The units in front of the first slice get a PES each (a receiver finds the
// parameter sets there); from the first slice on the slices go out together. Every
// unit of H.264 and HEVC keeps or gets a four-byte start code. A codec without slices
// known to the muxer is cut at every unit, its start codes as they are.
TEST(PSMuxer, KeyFrameIsCutAtItsUnitsUpToTheFirstSlice) {
    const Bytes zero = bytes({0});
    const Bytes aud = bytes({0, 0, 0, 1, 0x09, 0xF0});
    const Bytes sps = concat({bytes({0, 0, 0, 1, 0x67}), filled(10, 0x42)});
    const Bytes pps = concat({bytes({0, 0, 0, 1, 0x68}), filled(4, 0xCE)});
    const Bytes sei = concat({bytes({0, 0, 1, 0x06, 0x05}), filled(20, 0x11)});
    const Bytes slice1 = concat({bytes({0, 0, 1, 0x65, 0x88}), filled(300, 0x21)});
    const Bytes slice2 = concat({bytes({0, 0, 1, 0x65, 0x00}), filled(300, 0x31)});
    EXPECT_EQ((std::vector<Bytes>{aud, sps, pps, concat({zero, sei}),
                                  concat({zero, slice1, zero, slice2})}),
              payloadsOfKeyFrame(av::kCodecH264, concat({aud, sps, pps, sei, slice1, slice2})));

    const Bytes vps = concat({bytes({0, 0, 0, 1, 0x40, 0x01}), filled(12, 0x0C)});
    const Bytes hsps = concat({bytes({0, 0, 0, 1, 0x42, 0x01}), filled(30, 0x01)});
    const Bytes hpps = concat({bytes({0, 0, 0, 1, 0x44, 0x01}), filled(5, 0xC1)});
    const Bytes idr1 = concat({bytes({0, 0, 1, 0x26, 0x01, 0xAF}), filled(200, 0x12)});
    const Bytes idr2 = concat({bytes({0, 0, 1, 0x26, 0x01, 0x10}), filled(200, 0x13)});
    EXPECT_EQ((std::vector<Bytes>{vps, hsps, hpps, concat({zero, idr1, zero, idr2})}),
              payloadsOfKeyFrame(av::kCodecHevc, concat({vps, hsps, hpps, idr1, idr2})));

    const Bytes vos = bytes({0, 0, 1, 0xB0, 0x01, 0x02});
    const Bytes vol = bytes({0, 0, 1, 0x20, 0x08, 0x09, 0x0A});
    const Bytes vop = bytes({0, 0, 1, 0xB6, 0x10, 0x11, 0x12});
    EXPECT_EQ((std::vector<Bytes>{vos, vol, vop}),
              payloadsOfKeyFrame(av::kCodecMpeg4, concat({vos, vol, vop})));
}

// Some receivers cut units only at 00 00 00 01: every H.264 and HEVC unit leaves with
// one, also where the zero in front of a three-byte start code ends a PES payload and
// the code begins the next. Other codecs keep their start codes.
TEST(PSMuxer, EveryUnitOfH264AndHevcLeavesBehindAFourByteStartCode) {
    auto unit = [](std::initializer_list<int> code, size_t size) {
        return concat({bytes(code), filled(size, 0x5A)});
    };
    // The first PES payload ends with the zero in front of the second unit.
    const Bytes first = unit({0, 0, 0, 1, 0x41}, 65514);
    const Bytes second = unit({0, 0, 1, 0x01}, 300);
    const Bytes third = unit({0, 0, 1, 0x01}, 200);
    const Bytes frame = concat({first, second, third});
    const Bytes widened = concat({first, bytes({0}), second, bytes({0}), third});
    const struct {
        int codec;
        const Bytes& sent;
    } cases[] = {{av::kCodecH264, widened}, {av::kCodecHevc, widened}, {av::kCodecMpeg4, frame}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        av::PSMuxer muxer;
        muxer.setCodec(c.codec, 0);
        const Bytes stream = muxIntoPacket(muxer, frame, false, 3600, 3600);
        EXPECT_TRUE(stream == muxVideo(muxer, frame, false, 3600).bytes);
        const std::vector<Bytes> payloads = pesPayloads(stream, 14);
        ASSERT_EQ(2u, payloads.size());
        EXPECT_EQ(65520u, payloads[0].size());
        EXPECT_TRUE(c.sent == concat({payloads[0], payloads[1]}));
    }
}

// A packet that held a larger frame before takes exactly the new stream.
TEST(PSMuxer, AReusedPacketHoldsOnlyTheNewStream) {
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, av::kCodecPcmAlaw);
    av::MediaPacket packet;
    const Bytes large = filled(70000, 0x44);
    ASSERT_TRUE(muxer.muxVideo(large.data(), 70000, false, 0, 0, packet));
    const Bytes small = bytes({0x41, 0x9A});
    ASSERT_TRUE(muxer.muxVideo(small.data(), 2, false, 90000, 90000, packet));
    EXPECT_EQ(hex(muxVideo(muxer, small, false, 90000).bytes),
              hex(packet.data, static_cast<size_t>(packet.size)));
    const Bytes unit = filled(160, 0xD5);
    ASSERT_TRUE(muxer.muxAudio(unit.data(), 160, 1800, packet));
    EXPECT_EQ(174, packet.size);

    // Refused input leaves the muxer usable.
    EXPECT_FALSE(muxer.muxVideo(nullptr, 2, false, 0, 0, packet));
    EXPECT_FALSE(muxer.muxVideo(small.data(), 0, false, 0, 0, packet));
    av::PSMuxer silent;
    silent.setCodec(av::kCodecH264, 0);
    EXPECT_FALSE(silent.muxAudio(unit.data(), 160, 0, packet));
}

TEST(PSMuxer, StreamHeaderBlock) {
    av::PSMuxer muxer;
    uint8_t* out = nullptr;
    int size = 0;
    ASSERT_TRUE(muxer.getStreamHeader(&out, &size));
    ASSERT_EQ(40, size);
    EXPECT_EQ("49 4D 4B 48 01 01 00 00 02 00 00 01 11 71 01 10 40 1F 00 00 00 FA", hex(out, 22));
    EXPECT_EQ(hex(filled(18, 0)), hex(out + 22, 18));
}

TEST(PSMuxer, StreamTypes) {
    const std::pair<int, int> rows[] = {{28, 0x1B},    {174, 0x24},   {2, 0x02},     {13, 0x10},
                                        {86018, 0x0F}, {86017, 0x04}, {86019, 0x81}, {65543, 0x90},
                                        {65542, 0x91}, {69660, 0},    {27, 0}};
    for (const auto& [codec, type] : rows) {
        EXPECT_EQ(type, av::PSMuxer::streamType(codec)) << codec;
    }
}

}  // namespace
