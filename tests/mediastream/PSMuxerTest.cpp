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
    EXPECT_EQ(idr, payloads[2]);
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
