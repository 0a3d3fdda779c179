#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "CodecName.h"
#include "Programs.h"
#include "RtpPackerFactory.h"

// FFmpeg receives what the packers cut, over 127.0.0.1 with an SDP file, and decodes
// it without a word.
namespace {

using e2e::Bytes;

constexpr int kVideoFrames = 20;

// Sends RTP packets (12-byte header, one SSRC) to a port on 127.0.0.1.
class RtpSender {
public:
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
        ++sequence;
        packet.insert(packet.end(), rtp.data, rtp.data + rtp.size);
        return sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&peer),
                      sizeof(peer)) == static_cast<ssize_t>(packet.size());
    }

private:
    int fd;
    sockaddr_in peer{};
    uint16_t sequence = 1;
};

// An even UDP port on 127.0.0.1 that is free together with the next one.
int freePortPair() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = 40000 + 2 * static_cast<int>((getpid() + attempt * 7919) % 10000);
        bool free = true;
        for (int p : {port, port + 1}) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(p));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = free && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);
        }
        if (free) {
            return port;
        }
    }
    return -1;
}

// Whether some process has bound the UDP port (from the kernel's socket table).
bool udpPortBound(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return true;
        }
    }
    return false;
}

struct Unit {
    Bytes bytes;
    int64_t pts;
};

struct RtpCase {
    const char* name;
    const char* codec;  // packer name
    const char* sdpMedia;
    const char* makeClip;  // ffmpeg arguments that write the clip to the path behind them
    const char* stopAfter;
};

void PrintTo(const RtpCase& c, std::ostream* os) { *os << c.name; }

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
    std::vector<Unit> units;
    int64_t pts = 0;
    for (auto& unit : e2e::splitAccessUnits(clip, hevc)) {
        units.push_back(Unit{std::move(unit.bytes), pts});
        pts += 3600;
    }
    return units;
}

// Raw AAC frames of an ADTS clip, 1024 samples each on the 48 kHz clock.
std::vector<Unit> aacUnits(const Bytes& clip) {
    std::vector<Unit> units;
    int64_t pts = 0;
    for (size_t pos = 0; pos + 7 <= clip.size();) {
        const size_t length = ((size_t{clip[pos + 3]} & 3) << 11) | (size_t{clip[pos + 4]} << 3) |
                              (clip[pos + 5] >> 5);
        const size_t header = (clip[pos + 1] & 1) != 0 ? 7 : 9;
        if (length < header || pos + length > clip.size()) {
            break;
        }
        units.push_back(Unit{Bytes(clip.begin() + pos + header, clip.begin() + pos + length), pts});
        pts += 1024;
        pos += length;
    }
    return units;
}

class FfmpegRtpReceive : public ::testing::TestWithParam<RtpCase> {
protected:
    void SetUp() override {
        if (!e2e::haveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_FALSE(dir.path.empty());
    }

    e2e::TempDir dir;
};

TEST_P(FfmpegRtpReceive, FfmpegDecodesThePackedStreamWithoutErrors) {
    const RtpCase& c = GetParam();
    const std::string clipPath = dir.file("clip");
    std::string text;
    ASSERT_EQ(0, e2e::run(std::string("ffmpeg -nostdin -v error ") + c.makeClip + " -y '" +
                              clipPath + "'",
                          &text))
        << text;
    const Bytes clip = e2e::readFile(clipPath);
    const bool audio = std::string(c.codec) == "AAC";
    const auto units = audio ? aacUnits(clip) : videoUnits(clip, std::string(c.codec) == "H265");
    ASSERT_GT(units.size(), 20u);

    const int port = freePortPair();
    ASSERT_GT(port, 0);
    char media[512];
    std::snprintf(media, sizeof(media), c.sdpMedia, port);
    const std::string sdp = dir.file("stream.sdp");
    {
        std::ofstream out(sdp);
        out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Pordexa\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << media;
    }
    // ffmpeg ends by itself after the frames it was asked for; `timeout` bounds a
    // receiver that never gets them. Without a frame-rate probe it starts decoding at
    // once instead of waiting for more packets than the clip has.
    std::string received;
    int status = -1;
    std::thread receiver([&] {
        status = e2e::run(
            "timeout 30 ffmpeg -nostdin -v error -threads 1 -fpsprobesize 0 -protocol_whitelist "
            "file,udp,rtp -i '" +
                sdp + "' " + c.stopAfter + " -f null -",
            &received);
    });
    bool listening = false;
    for (int i = 0; i < 300 && !listening; ++i) {
        listening = udpPortBound(port);
        if (!listening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(listening);

    av::RtpPackerFactory factory;
    const auto packer = factory.createPacker(c.codec);
    packer->setPayloadType(audio ? 97 : 96);
    RtpSender sender(port);
    av::MediaPacket packet;
    for (const auto& unit : units) {
        packet.setData(unit.bytes.data(), unit.bytes.size());
        packet.setPts(unit.pts);
        packer->pack(packet, 1160,
                     [&sender](av::RtpPacket& rtp) { EXPECT_TRUE(sender.send(rtp)); });
    }
    receiver.join();
    EXPECT_EQ(0, status) << received;
    EXPECT_EQ("", received);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegRtpReceive, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
