/*
 * End-to-end check that ffmpeg can receive and decode RTP packets cut by the packers from
 * RtpPackerFactory. Each case has ffmpeg make a clip, which is split into timestamped units:
 * Annex-B access units for H.264 and H.265, or raw frames from ADTS for AAC. A receiving ffmpeg is
 * started on an SDP file that points at a free UDP port on 127.0.0.1. Once that port is bound,
 * each unit's packets are sent through RtpSender. The test passes when the receiver exits within
 * the time limit with code 0 and prints nothing.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "CodecName.h"
#include "RtpPackerFactory.h"
#include "TestSupport.h"

// FFmpeg receives what the packers cut, over 127.0.0.1 with an SDP file, and decodes
// it without a word.
namespace {

using testsupport::Bytes;

// Limits in milliseconds: how long the receiver gets to bind its port, and how long it gets to
// finish decoding and exit.
constexpr int kReceiverStartMs = 15000;
constexpr int kReceiverEndMs = 30000;

// Sends RTP packets (12-byte header, one SSRC) to a port on 127.0.0.1.
class RtpSender {
public:
    // If socket fails, fd stays negative, so every send fails and the destructor closes nothing.
    explicit RtpSender(int port) : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RtpSender() {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool send(const av::RtpPacket& rtp) {
        // Byte 0x80 is RTP version 2 with no padding, extension or CSRCs. Then come the marker bit
        // over the payload type, the 16-bit sequence number and 32-bit timestamp in network order,
        // and a fixed SSRC.
        Bytes packet = {0x80,
                        static_cast<uint8_t>((rtp.marker ? 0x80 : 0) | rtp.payloadType),
                        static_cast<uint8_t>(sequence >> 8),
                        static_cast<uint8_t>(sequence),
                        static_cast<uint8_t>(rtp.timestamp >> 24),
                        static_cast<uint8_t>(rtp.timestamp >> 16),
                        static_cast<uint8_t>(rtp.timestamp >> 8),
                        static_cast<uint8_t>(rtp.timestamp),
                        0x12,
                        0x34,
                        0x56,
                        0x78};
        // The sequence starts at 1 and wraps from 65535 to 0, since it is a uint16_t.
        ++sequence;
        packet.insert(packet.end(), rtp.data, rtp.data + rtp.size);
        // This succeeds only when the whole datagram went out in one sendto.
        return sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&peer),
                      sizeof(peer)) == static_cast<ssize_t>(packet.size());
    }

private:
    int fd;
    sockaddr_in peer{};
    uint16_t sequence = 1;
};

struct Unit {
    Bytes bytes;
    int64_t pts;
};

struct RtpCase {
    const char* name;
    const char* codec;  // packer name
    const char* sdpMedia;
    const char* makeClip;  // ffmpeg arguments that write the clip to the path behind them
    // Output options that make the receiving ffmpeg exit after that many decoded frames. The count
    // is kept below the number of units the clip yields.
    const char* stopAfter;
};

void PrintTo(const RtpCase& c, std::ostream* os) { *os << c.name; }

// The %d in sdpMedia is replaced with the receiver's port, and the payload types there match those
// set on the packers.
const RtpCase kCases[] = {
    {"H264", "H264",
     "m=video %d RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
     "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v libx264 -pix_fmt yuv420p -bf 0 "
     "-g 10 -x264-params aud=1 -f h264",
     "-frames:v 20"},
    {"H265", "H265", "m=video %d RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n",
     "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v libx265 -pix_fmt yuv420p "
     "-x265-params bframes=0:keyint=10:aud=1:log-level=error -f hevc",
     "-frames:v 20"},
    {"Aac", "AAC",
     "m=audio %d RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n"
     "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1188;sizelength=13;"
     "indexlength=3;indexdeltalength=3\r\n",
     "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 1 -c:a aac -f adts",
     "-frames:a 40"},
};

// Access units of an Annex-B clip, 25 per second on the 90 kHz clock.
std::vector<Unit> videoUnits(const Bytes& clip, bool hevc) {
    // Timestamps run 0, 3600, 7200 and so on, one frame every 1/25 s of the 90 kHz clock.
    std::vector<Unit> units;
    int64_t pts = 0;
    for (auto& unit : testsupport::splitAccessUnits(clip, hevc)) {
        units.push_back(Unit{std::move(unit.bytes), pts});
        pts += 3600;
    }
    return units;
}

// Raw AAC frames of an ADTS clip, 1024 samples each on the 48 kHz clock.
std::vector<Unit> aacUnits(const Bytes& clip) {
    std::vector<Unit> units;
    int64_t pts = 0;
    // Each ADTS header holds a 13-bit frame length across bytes 3 to 5, counting the header
    // itself. For bytes 0x00 0x2E 0x20 that is (46 << 3) | 1 = 369. The header is 7 bytes when the
    // protection-absent bit is set and 9 with a CRC. Parsing stops at a truncated frame or at a
    // length shorter than its header, which also prevents a zero-length step.
    for (size_t pos = 0; pos + 7 <= clip.size();) {
        const size_t length = ((size_t{clip[pos + 3]} & 3) << 11) | (size_t{clip[pos + 4]} << 3) |
                              (clip[pos + 5] >> 5);
        const size_t header = (clip[pos + 1] & 1) != 0 ? 7 : 9;
        if (length < header || pos + length > clip.size()) {
            break;
        }
        // Only the raw AAC payload after the header is kept as the unit.
        units.push_back(Unit{Bytes(clip.begin() + pos + header, clip.begin() + pos + length), pts});
        pts += 1024;
        pos += length;
    }
    return units;
}

class FfmpegRtpReceive : public ::testing::TestWithParam<RtpCase> {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
    }

    testsupport::ScratchFolder dir;
};

TEST_P(FfmpegRtpReceive, FfmpegDecodesThePackedStreamWithoutErrors) {
    const RtpCase& c = GetParam();
    const std::string clipPath = dir.file("clip");
    std::string text;
    ASSERT_EQ(0, testsupport::run(std::string("ffmpeg -nostdin -v error ") + c.makeClip + " -y '" +
                                      clipPath + "'",
                                  &text))
        << text;
    const Bytes clip = testsupport::readBytes(clipPath);
    const bool audio = std::string(c.codec) == "AAC";
    const auto units = audio ? aacUnits(clip) : videoUnits(clip, std::string(c.codec) == "H265");
    // More than 20 units are needed so that the stopAfter counts can be reached.
    ASSERT_GT(units.size(), 20u);

    const int port = testsupport::freePort(testsupport::Transport::kUdp, 2);
    ASSERT_GT(port, 0);
    char media[512];
    std::snprintf(media, sizeof(media), c.sdpMedia, port);
    const std::string sdp = dir.write(
        "stream.sdp",
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Pordexa\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
            std::string(media));
    // ffmpeg ends by itself after the frames it was asked for. Without a frame-rate
    // probe it starts decoding at once instead of waiting for more packets than the
    // clip has.
    std::vector<std::string> args = {"ffmpeg",        "-nostdin", "-v",
                                     "error",         "-threads", "1",
                                     "-fpsprobesize", "0",        "-protocol_whitelist",
                                     "file,udp,rtp",  "-i",       sdp};
    std::istringstream stopAfter(std::string(c.stopAfter) + " -f null -");
    // The stopAfter words are split on whitespace into separate arguments, followed by -f null -
    // so that decoded frames are thrown away.
    for (std::string word; stopAfter >> word;) {
        args.push_back(word);
    }
    testsupport::ChildProcess receiver(args);
    ASSERT_TRUE(receiver.started());
    // UDP packets sent before ffmpeg binds the port would be lost, so sending waits for the bind.
    ASSERT_TRUE(
        testsupport::waitForPort(testsupport::Transport::kUdp, port, kReceiverStartMs, &receiver));

    av::RtpPackerFactory factory;
    const auto packer = factory.createPacker(c.codec);
    packer->setPayloadType(audio ? 97 : 96);
    RtpSender sender(port);
    av::MediaPacket packet;
    for (const auto& unit : units) {
        packet.setData(unit.bytes.data(), unit.bytes.size());
        packet.setPts(unit.pts);
        // The callback sends each RTP packet the moment the packer produces it, so packets leave
        // in packing order with rising sequence numbers.
        packer->pack(packet, 1160,
                     [&sender](av::RtpPacket& rtp) { EXPECT_TRUE(sender.send(rtp)); });
    }
    // The receiver must exit by itself within kReceiverEndMs. At -v error it must print nothing
    // and return 0.
    ASSERT_TRUE(receiver.waitExit(kReceiverEndMs));
    EXPECT_EQ(0, receiver.code());
    EXPECT_EQ("", receiver.output());
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegRtpReceive, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
