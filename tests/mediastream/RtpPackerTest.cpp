/*
 * Checks how each RTP packer cuts one media packet into payloads no larger than the limit given to
 * pack(). The generic packer slices raw bytes, the H.264 and H.265 packers split at start codes
 * and fragment large units, and the AAC packer prefixes an AU header section. packAll() records
 * every payload, and sizes() and markers() reduce the records to sequences that one comparison can
 * check.
 */
#include <gtest/gtest.h>

#include "AacRtpPacker.h"
#include "CRtpPacker.h"
#include "H264RtpPacker.h"
#include "H265RtpPacker.h"
#include "RtpPackerFactory.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;

struct Payload {
    Bytes data;
    uint32_t timestamp;
    int marker;
    int payloadType;
};

// The default pts is wider than 32 bits, so the timestamp check sees its truncation. Bytes are
// copied inside the callback, so each Payload owns its data.
std::vector<Payload> packAll(av::RtpPacker& packer, const Bytes& bytes, int maxPayload,
                             int64_t pts = 0x123456789) {
    av::MediaPacket packet;
    packet.setData(bytes.data(), bytes.size());
    packet.setPts(pts);
    std::vector<Payload> out;
    packer.pack(packet, maxPayload, [&out](av::RtpPacket& rtp) {
        out.push_back(Payload{Bytes(rtp.data, rtp.data + rtp.size), rtp.timestamp, rtp.marker,
                              rtp.payloadType});
    });
    return out;
}

std::vector<int> sizes(const std::vector<Payload>& payloads) {
    std::vector<int> out;
    for (const auto& p : payloads) {
        out.push_back(static_cast<int>(p.data.size()));
    }
    return out;
}

std::vector<int> markers(const std::vector<Payload>& payloads) {
    std::vector<int> out;
    for (const auto& p : payloads) {
        out.push_back(p.marker);
    }
    return out;
}

// 3000 bytes at a limit of 1160 give 1160 + 1160 + 680. A packet exactly at the limit stays one
// slice, and a limit of 0 yields nothing.
TEST(CRtpPacker, CutsIntoSlicesWithMarkerOnTheLast) {
    av::CRtpPacker packer;
    packer.setPayloadType(96);
    const auto payloads = packAll(packer, filled(3000, 7), 1160);
    EXPECT_EQ((std::vector<int>{1160, 1160, 680}), sizes(payloads));
    EXPECT_EQ((std::vector<int>{0, 0, 1}), markers(payloads));
    for (const auto& p : payloads) {
        EXPECT_EQ(0x23456789u, p.timestamp);  // low 32 bits of the time stamp
        EXPECT_EQ(96, p.payloadType);
    }
    EXPECT_EQ((std::vector<int>{1160}), sizes(packAll(packer, filled(1160, 7), 1160)));
    EXPECT_TRUE(packAll(packer, filled(10, 7), 0).empty());
}

// Three- and four-byte start codes both split the frame, and SPS and PPS go out whole without
// them. The IDR unit's 2999 bytes after its header travel 1158 at a time behind a two-byte FU
// indicator and header: 1158 + 1158 + 683, hence 685. 0x7C keeps the IDR header's top three bits
// with type 28; 0x85, 0x05 and 0x45 mark start, middle and end over type 5.
TEST(H264RtpPacker, SendsSmallUnitsWholeAndLargeOnesAsFuA) {
    const Bytes sps = concat({bytes({0x67}), filled(9, 0x42)});
    const Bytes pps = concat({bytes({0x68}), filled(3, 0xCE)});
    const Bytes idr = concat({bytes({0x65}), filled(2999, 0x88)});
    const Bytes frame =
        concat({bytes({0, 0, 0, 1}), sps, bytes({0, 0, 0, 1}), pps, bytes({0, 0, 1}), idr});
    av::H264RtpPacker packer;
    const auto payloads = packAll(packer, frame, 1160);
    EXPECT_EQ((std::vector<int>{10, 4, 1160, 1160, 685}), sizes(payloads));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1}), markers(payloads));
    ASSERT_EQ(5u, payloads.size());
    EXPECT_TRUE(sps == payloads[0].data);
    EXPECT_TRUE(pps == payloads[1].data);
    EXPECT_EQ("7C 85", hex(payloads[2].data.data(), 2));
    EXPECT_EQ("7C 05", hex(payloads[3].data.data(), 2));
    EXPECT_EQ("7C 45", hex(payloads[4].data.data(), 2));
    // The original header byte followed by the fragment bodies must give back the IDR unit
    // exactly.
    Bytes rebuilt = bytes({0x65});
    for (size_t i = 2; i < 5; ++i) {
        rebuilt.insert(rebuilt.end(), payloads[i].data.begin() + 2, payloads[i].data.end());
    }
    EXPECT_TRUE(idr == rebuilt);
}

TEST(H264RtpPacker, PacketWithoutStartCodeIsOneUnit) {
    av::H264RtpPacker packer;
    const auto payloads = packAll(packer, concat({bytes({0x41}), filled(99, 1)}), 1160);
    EXPECT_EQ((std::vector<int>{100}), sizes(payloads));
    EXPECT_EQ((std::vector<int>{1}), markers(payloads));
}

// The 3000 bytes after the IDR's two-byte header go 1157 per fragment behind three header bytes:
// 1157 + 1157 + 686, hence 689. 0x62 0x01 is type 49; 0x93, 0x13 and 0x53 put start, middle and
// end bits over type 19.
TEST(H265RtpPacker, FragmentsCarryType49AndTheUnitType) {
    // IDR_W_RADL (19): NAL header 26 01.
    const Bytes idr = concat({bytes({0x26, 0x01}), filled(3000, 0xAF)});
    const Bytes vps = bytes({0x40, 0x01, 0x0C, 0x01});
    av::H265RtpPacker packer;
    const auto payloads =
        packAll(packer, concat({bytes({0, 0, 0, 1}), vps, bytes({0, 0, 0, 1}), idr}), 1160);
    EXPECT_EQ((std::vector<int>{4, 1160, 1160, 689}), sizes(payloads));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), markers(payloads));
    ASSERT_EQ(4u, payloads.size());
    EXPECT_EQ("62 01 93", hex(payloads[1].data.data(), 3));
    EXPECT_EQ("62 01 13", hex(payloads[2].data.data(), 3));
    EXPECT_EQ("62 01 53", hex(payloads[3].data.data(), 3));
}

// The AU-headers-length is 16 bits, followed by one AU header holding size << 3: 200 << 3 =
// 0x0640. For 2000 bytes, each fragment repeats the whole size, 0x3E80, over 1156 + 844 data
// bytes.
TEST(AacRtpPacker, AuHeaderCarriesTheWholeUnitSize) {
    av::AacRtpPacker packer;
    auto payloads = packAll(packer, filled(200, 0x21), 1160);
    ASSERT_EQ(1u, payloads.size());
    EXPECT_EQ("00 10 06 40", hex(payloads[0].data.data(), 4));
    EXPECT_EQ(204u, payloads[0].data.size());
    EXPECT_EQ(1, payloads[0].marker);

    payloads = packAll(packer, filled(2000, 0x21), 1160);
    EXPECT_EQ((std::vector<int>{1160, 848}), sizes(payloads));
    EXPECT_EQ((std::vector<int>{0, 1}), markers(payloads));
    EXPECT_EQ("00 10 3E 80", hex(payloads[1].data.data(), 4));
}

// Names match only in exact case, so "h264" falls back to CRtpPacker with codec 0. Any other name
// or id gives a CRtpPacker whose codec is the name's value or the id itself.
TEST(RtpPackerFactory, ChoosesByExactNameOrId) {
    av::RtpPackerFactory factory;
    EXPECT_NE(nullptr, dynamic_cast<av::H264RtpPacker*>(factory.createPacker("H264").get()));
    EXPECT_NE(nullptr, dynamic_cast<av::H265RtpPacker*>(factory.createPacker("HEVC").get()));
    EXPECT_NE(nullptr, dynamic_cast<av::H265RtpPacker*>(factory.createPacker("H265").get()));
    EXPECT_NE(nullptr, dynamic_cast<av::AacRtpPacker*>(factory.createPacker("MP4A").get()));
    EXPECT_NE(nullptr, dynamic_cast<av::H264RtpPacker*>(factory.createPacker(28).get()));
    EXPECT_NE(nullptr, dynamic_cast<av::H265RtpPacker*>(factory.createPacker(174).get()));
    EXPECT_NE(nullptr, dynamic_cast<av::AacRtpPacker*>(factory.createPacker(86018).get()));
    const auto lower = factory.createPacker("h264");
    const auto* generic = dynamic_cast<av::CRtpPacker*>(lower.get());
    ASSERT_NE(nullptr, generic);
    EXPECT_EQ(0, generic->codec);
    const auto ps = factory.createPacker("PS");
    EXPECT_EQ(0x5032504D, dynamic_cast<av::CRtpPacker&>(*ps).codec);
    const auto byId = factory.createPacker(65543);
    EXPECT_EQ(65543, dynamic_cast<av::CRtpPacker&>(*byId).codec);
}

}  // namespace
