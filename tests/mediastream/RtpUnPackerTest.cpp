/*
 * Checks that each RTP unpacker rebuilds media units from payloads. The H.264 and H.265 unpackers
 * restore NAL headers from fragmentation units and prepend a four-byte start code, and the AAC
 * unpacker strips AU headers. The generic unpacker joins payloads until a marker, a changed
 * timestamp or flush() ends a unit. Feeder turns a payload, timestamp and marker into an
 * RtpPacket, passes it to unpack() and copies each unit that call returns. The last test pairs
 * each factory packer with its unpacker and expects the original frame back.
 */
#include <gtest/gtest.h>

#include "AacRtpUnPacker.h"
#include "CRtpUnPacker.h"
#include "CodecName.h"
#include "H264RtpUnPacker.h"
#include "H265RtpUnPacker.h"
#include "RtpPackerFactory.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;

struct Unit {
    Bytes data;
    int64_t pts;
    int flags;
    int type;
};

class Feeder {
public:
    // Only a reference is held, so the unpacker must outlive the Feeder.
    explicit Feeder(av::RtpUnPacker& unpacker) : unpacker(unpacker) {}

    // Returns whether the payload completed a unit (then stored in `units`).
    bool feed(const Bytes& payload, uint32_t timestamp, int marker) {
        av::RtpPacket rtp;
        // rtp points at payload's own bytes, so payload must stay alive through unpack().
        rtp.data = payload.data();
        rtp.size = static_cast<int32_t>(payload.size());
        rtp.timestamp = timestamp;
        rtp.marker = static_cast<uint8_t>(marker);
        av::MediaPacket out;
        if (!unpacker.unpack(rtp, out)) {
            return false;
        }
        // The unit's bytes are copied here, so each Unit owns its data.
        units.push_back(Unit{Bytes(out.data, out.data + out.size), out.pts, out.flags, out.type});
        return true;
    }

    std::vector<Unit> units;

private:
    av::RtpUnPacker& unpacker;
};

// The header is rebuilt as (0x7C & 0xE0) | (0x85 & 0x1F) = 0x65, type 5. The unit is key-flagged,
// carries the RTP timestamp as pts, and comes out when the end bit (0x45) arrives.
TEST(H264RtpUnPacker, RebuildsFragmentedUnitAndFlagsKeyFrameAtTheEnd) {
    av::H264RtpUnPacker unpacker;
    unpacker.init(0, 0);
    Feeder feeder(unpacker);
    EXPECT_FALSE(feeder.feed(bytes({0x7C, 0x85, 1, 2}), 9000, 0));
    EXPECT_FALSE(feeder.feed(bytes({0x7C, 0x05, 3}), 9000, 0));
    ASSERT_TRUE(feeder.feed(bytes({0x7C, 0x45, 4}), 9000, 1));
    EXPECT_EQ("00 00 00 01 65 01 02 03 04", hex(feeder.units[0].data));
    EXPECT_EQ(1, feeder.units[0].flags);
    EXPECT_EQ(9000, feeder.units[0].pts);
    av::MediaFormat format;
    ASSERT_TRUE(unpacker.getFormat(format));
    EXPECT_EQ(av::kCodecH264, format.codec);
}

// 0x5C & 0xE0 = 0x40 and 0x41 & 0x1F = 1 give header 0x41, type 1. Type 1 is not a key type, so
// flags is 0.
TEST(H264RtpUnPacker, EndFragmentWithoutStartIsRebuiltBehindAStartCode) {
    av::H264RtpUnPacker unpacker;
    Feeder feeder(unpacker);
    ASSERT_TRUE(feeder.feed(bytes({0x5C, 0x41, 9, 9}), 1, 1));
    EXPECT_EQ("00 00 00 01 41 09 09", hex(feeder.units[0].data));
    EXPECT_EQ(0, feeder.units[0].flags);
}

// Types 7, 8 and 5 set flags to 1, while types 1 and 6 leave it at 0. Each single unit returns at
// once even with marker 0.
TEST(H264RtpUnPacker, SingleUnitsAreFlaggedByType) {
    struct Case {
        int header;
        int flags;
    };
    const Case cases[] = {{0x67, 1}, {0x68, 1}, {0x65, 1}, {0x41, 0}, {0x06, 0}};
    for (const auto& c : cases) {
        av::H264RtpUnPacker unpacker;
        Feeder feeder(unpacker);
        ASSERT_TRUE(feeder.feed(bytes({c.header, 0xAA}), 1, 0));
        EXPECT_EQ(c.flags, feeder.units[0].flags) << c.header;
        EXPECT_EQ(hex(bytes({0, 0, 0, 1, c.header, 0xAA})), hex(feeder.units[0].data));
    }
}

// A single unit after a fragment whose end was lost is delivered on its own.
TEST(H264RtpUnPacker, UnfinishedFragmentIsNotMergedIntoTheNextUnit) {
    av::H264RtpUnPacker unpacker;
    Feeder feeder(unpacker);
    EXPECT_FALSE(feeder.feed(bytes({0x7C, 0x85, 1, 2}), 1, 0));
    ASSERT_TRUE(feeder.feed(bytes({0x41, 7}), 2, 1));
    EXPECT_EQ("00 00 00 01 41 07", hex(feeder.units[0].data));
}

TEST(RtpUnPackers, PayloadsTooShortForTheirHeadersAreRefused) {
    struct Case {
        const char* codec;
        Bytes payload;
    };
    // Each payload stops short of a header it announces. They are an FU indicator with no FU
    // header, an H.265 payload header cut before its FU header, and AU header sections missing
    // bytes. unpack() must refuse each even with the marker set.
    const Case cases[] = {
        {"H264", Bytes()},
        {"H264", bytes({0x7C})},
        {"H264", bytes({0x7D})},
        {"H265", bytes({0x62})},
        {"H265", bytes({0x62, 0x01})},
        {"AAC", bytes({0x00, 0x10, 6})},
        {"AAC", bytes({0x00, 0x20, 0, 0})},  // two AU headers announced, one present
    };
    av::RtpPackerFactory factory;
    for (const auto& c : cases) {
        const auto unpacker = factory.createUnPacker(c.codec);
        unpacker->init(0, 0);
        Feeder feeder(*unpacker);
        EXPECT_FALSE(feeder.feed(c.payload, 1, 1)) << c.codec << " " << hex(c.payload);
    }
}

TEST(H265RtpUnPacker, OnlyType49IsAFragmentationUnit) {
    av::H265RtpUnPacker unpacker;
    unpacker.init(0, 0);
    Feeder feeder(unpacker);
    // The rebuilt header keeps the layer bits of 0x62 0x01 and takes type 19 from 0x93, giving 26
    // 01. The end bit in 0x53 completes the unit although the marker is 0.
    EXPECT_FALSE(feeder.feed(bytes({0x62, 0x01, 0x93, 1, 2}), 5, 0));
    ASSERT_TRUE(feeder.feed(bytes({0x62, 0x01, 0x53, 3}), 5, 0));
    EXPECT_EQ("00 00 00 01 26 01 01 02 03", hex(feeder.units[0].data));
    // Type 57 (0x72 >> 1) shares the bits of 49 but is no fragmentation unit.
    ASSERT_TRUE(feeder.feed(bytes({0x72, 0x01, 0x93, 4}), 6, 0));
    // It passes through whole behind a start code.
    EXPECT_EQ("00 00 00 01 72 01 93 04", hex(feeder.units[1].data));
    av::MediaFormat format;
    unpacker.getFormat(format);
    EXPECT_EQ(av::kCodecHevc, format.codec);
}

// 0x13 has no end bit, so here the marker alone completes the unit.
TEST(H265RtpUnPacker, MarkerEndsAFragmentedUnit) {
    av::H265RtpUnPacker unpacker;
    Feeder feeder(unpacker);
    EXPECT_FALSE(feeder.feed(bytes({0x62, 0x01, 0x93, 1}), 5, 0));
    ASSERT_TRUE(feeder.feed(bytes({0x62, 0x01, 0x13, 2}), 5, 1));
    EXPECT_EQ("00 00 00 01 26 01 01 02", hex(feeder.units[0].data));
}

TEST(AacRtpUnPacker, GathersUntilTheMarker) {
    av::AacRtpUnPacker unpacker;
    unpacker.init(0, 0);
    Feeder feeder(unpacker);
    // AU-headers-length 0x0010 means one 16-bit AU header, so four bytes are skipped. The rest is
    // gathered until the marker, and the unit's type is 1.
    EXPECT_FALSE(feeder.feed(bytes({0x00, 0x10, 0x00, 0x18, 1, 2}), 1024, 0));
    ASSERT_TRUE(feeder.feed(bytes({0x00, 0x10, 0x00, 0x18, 3}), 1024, 1));
    EXPECT_EQ("01 02 03", hex(feeder.units[0].data));
    EXPECT_EQ(1, feeder.units[0].type);
    EXPECT_EQ(1024, feeder.units[0].pts);
    // Two AU headers (AU-headers-length 32): both are skipped.
    ASSERT_TRUE(feeder.feed(bytes({0x00, 0x20, 0x00, 0x08, 0x00, 0x08, 7, 8}), 2048, 1));
    EXPECT_EQ("07 08", hex(feeder.units[1].data));
}

TEST(CRtpUnPacker, MarkerEndsAUnit) {
    av::CRtpUnPacker unpacker;
    // init() sets the type each unit carries and the codec getFormat() reports; with type 1 it is
    // reported as audioCodec.
    unpacker.init(2, av::kCodecPs);
    Feeder feeder(unpacker);
    EXPECT_FALSE(feeder.feed(bytes({1, 2}), 3600, 0));
    ASSERT_TRUE(feeder.feed(bytes({3}), 3600, 1));
    EXPECT_EQ("01 02 03", hex(feeder.units[0].data));
    EXPECT_EQ(2, feeder.units[0].type);
    av::MediaFormat format;
    unpacker.getFormat(format);
    EXPECT_EQ(av::kCodecPs, format.codec);

    av::CRtpUnPacker audio;
    audio.init(1, av::kCodecPcmAlaw);
    audio.getFormat(format);
    EXPECT_EQ(av::kCodecPcmAlaw, format.audioCodec);
}

// Without markers, a changed timestamp ends the unit gathered before it, which
// keeps its own timestamp; the new payload begins the next unit.
TEST(CRtpUnPacker, TimestampChangeDeliversGatheredBytesUnderTheirOwnTimestamp) {
    av::CRtpUnPacker unpacker;
    unpacker.init(0, av::kCodecH264);
    Feeder feeder(unpacker);
    EXPECT_FALSE(feeder.feed(bytes({1}), 100, 0));
    EXPECT_FALSE(feeder.feed(bytes({2}), 100, 0));
    // The new timestamp releases "01 02" under 100, and byte 3 starts the next unit.
    ASSERT_TRUE(feeder.feed(bytes({3}), 200, 0));
    EXPECT_EQ("01 02", hex(feeder.units[0].data));
    EXPECT_EQ(100, feeder.units[0].pts);
    // The marker does not deliver its own payload here. Unit "03" comes out, and "04" stays
    // gathered for a later call.
    ASSERT_TRUE(feeder.feed(bytes({4}), 300, 1));
    EXPECT_EQ("03", hex(feeder.units[1].data));
    EXPECT_EQ(200, feeder.units[1].pts);
    // Likewise "04" comes out under 300, and "05" stays gathered.
    ASSERT_TRUE(feeder.feed(bytes({5}), 400, 1));
    EXPECT_EQ("04", hex(feeder.units[2].data));
    EXPECT_EQ(300, feeder.units[2].pts);
}

// At the end of a stream the bytes gathered without a marker come out under their
// time stamp, once.
TEST(CRtpUnPacker, FlushDeliversTheLastUnitThatNothingEnded) {
    av::CRtpUnPacker unpacker;
    unpacker.init(1, av::kCodecPcmAlaw);
    Feeder feeder(unpacker);
    av::MediaPacket out;
    // With nothing gathered, flush() returns false.
    EXPECT_FALSE(unpacker.flush(out));
    EXPECT_FALSE(feeder.feed(bytes({1}), 160, 0));
    // Byte 2 ends unit "01" and is left gathered, because no marker ends it.
    ASSERT_TRUE(feeder.feed(bytes({2}), 320, 0));
    ASSERT_TRUE(unpacker.flush(out));
    EXPECT_EQ("02", hex(Bytes(out.data, out.data + out.size)));
    EXPECT_EQ(320, out.pts);
    EXPECT_EQ(1, out.type);
    // The first flush() cleared the gathered bytes, so a second call finds nothing.
    EXPECT_FALSE(unpacker.flush(out));
}

// What a packer cuts, the unpacker of the same codec rebuilds.
TEST(RtpUnPackers, RebuildWhatThePackersCut) {
    const Bytes h264 = concat({bytes({0, 0, 0, 1, 0x65}), filled(5000, 0x88)});
    const Bytes h265 = concat({bytes({0, 0, 0, 1, 0x26, 0x01}), filled(5000, 0xAF)});
    const Bytes aac = filled(3000, 0x21);
    const struct {
        const char* codec;
        const Bytes& frame;
    } cases[] = {{"H264", h264}, {"H265", h265}, {"AAC", aac}, {"PS", aac}};
    av::RtpPackerFactory factory;
    for (const auto& c : cases) {
        const auto packer = factory.createPacker(c.codec);
        const auto unpacker = factory.createUnPacker(c.codec);
        unpacker->init(0, 0);
        av::MediaPacket packet;
        packet.setData(c.frame.data(), c.frame.size());
        packet.setPts(7777);
        Feeder feeder(*unpacker);
        std::vector<Bytes> payloads;
        std::vector<int> markers;
        packer->pack(packet, 1160, [&](av::RtpPacket& rtp) {
            payloads.emplace_back(rtp.data, rtp.data + rtp.size);
            markers.push_back(rtp.marker);
        });
        for (size_t i = 0; i < payloads.size(); ++i) {
            // All payloads share one timestamp, so only markers and fragment bits end a unit.
            // Return values are ignored, and the unit count is checked afterwards.
            feeder.feed(payloads[i], 7777, markers[i]);
        }
        ASSERT_EQ(1u, feeder.units.size()) << c.codec;
        EXPECT_TRUE(c.frame == feeder.units[0].data) << c.codec;
        EXPECT_EQ(7777, feeder.units[0].pts) << c.codec;
    }
}

}  // namespace
