#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaSink.h"
#include "RtpMediaChannelFactory.h"
#include "TransportPrograms.h"

namespace {

using testsupport::Bytes;
using testsupport::Transport;

constexpr int kSeconds = 6;  // long enough for a receiver report about every 5 s

// Keeps the bytes of every unit the channel delivers, in order.
class ByteSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat& value) override {
        std::lock_guard<std::mutex> guard(lock);
        audioCodec = value.audioCodec;
    }
    int onMediaPacket(av::MediaPacketPtr& packet) override {
        std::lock_guard<std::mutex> guard(lock);
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        return 0;
    }
    void onMediaEvent(int) override {}

    std::mutex lock;
    Bytes bytes;
    int audioCodec = 0;
};

// ffmpeg sends G.711 A-law over RTP, with its RTCP, to a receive-only channel on
// the RTP session: the sink gets the source's bytes, every one, and the channel
// answers with receiver reports and says BYE when it closes.
TEST(FfmpegReceive, AlawFromFfmpegReachesTheSinkByteForByteWithReportsAndBye) {
    if (!testsupport::havePrograms({"ffmpeg"})) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string source = folder.file("tone.alaw");
    std::string log;
    ASSERT_EQ(0, testsupport::run("ffmpeg -nostdin -v error -f lavfi -i "
                                  "sine=frequency=440:sample_rate=8000:duration=" +
                                      std::to_string(kSeconds) + " -c:a pcm_alaw -f alaw -y '" +
                                      source + "'",
                                  &log))
        << log;
    const Bytes sent = testsupport::readBytes(source);
    ASSERT_EQ(static_cast<size_t>(8000 * kSeconds), sent.size());

    // ffmpeg's own port pair, which its SDP would give: the channel's peer.
    const int ffmpegPort = testsupport::freePort(Transport::kUdp, 2);
    ASSERT_NE(0, ffmpegPort);
    auto channel = av::RtpMediaChannelFactory::create(av::kRtpRtcp, av::kRecvOnly, "127.0.0.1", 0);
    ASSERT_NE(nullptr, channel);
    const int port = channel->getLocalAddr().port();
    channel->setPeerMedium("audio", 8, "PCMA", 8000, "");
    channel->setPeerAddr("127.0.0.1", ffmpegPort);
    auto sink = std::make_shared<ByteSink>();
    channel->addSink(sink);
    channel->play();
    transport_e2e::Capture capture(folder, "udp port " + std::to_string(port + 1));

    ASSERT_EQ(0,
              testsupport::run("ffmpeg -nostdin -v error -re -f alaw -ar 8000 -ac 1 -i '" + source +
                                   "' -c:a copy -f rtp 'rtp://127.0.0.1:" + std::to_string(port) +
                                   "?rtcpport=" + std::to_string(port + 1) +
                                   "&localrtpport=" + std::to_string(ffmpegPort) +
                                   "&localrtcpport=" + std::to_string(ffmpegPort + 1) + "'",
                               &log, (kSeconds + 30) * 1000))
        << log;
    channel->close();
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        EXPECT_EQ(sent.size(), sink->bytes.size());
        EXPECT_TRUE(sent == sink->bytes);
        EXPECT_EQ(av::kCodecPcmAlaw, sink->audioCodec);
    }

    if (!capture.available()) {
        return;  // tshark needs root on the loopback interface
    }
    // The channel's RTCP leaves from the port above its RTP port for ffmpeg's RTCP
    // port: reports (sender reports while its opening packets count as sending) with
    // a block about ffmpeg's stream, and one BYE. Only what goes to ffmpeg counts: a
    // channel of another test program may take the port pair once this one closed.
    ASSERT_TRUE(capture.sync(static_cast<uint16_t>(port + 1)));
    const auto lines = capture.read({"udp.port==" + std::to_string(port + 1) + ",rtcp"},
                                    "udp.srcport==" + std::to_string(port + 1) +
                                        " && udp.dstport==" + std::to_string(ffmpegPort + 1),
                                    {"rtcp.pt", "rtcp.rc"});
    int reports = 0;
    int byes = 0;
    for (const auto& line : lines) {
        const auto fields = transport_e2e::columns(line);
        const bool report =
            line.find("200") != std::string::npos || line.find("201") != std::string::npos;
        reports += report && fields.size() == 2 && fields[1] != "0" && !fields[1].empty() ? 1 : 0;
        byes += line.find("203") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(reports, 1);
    EXPECT_EQ(1, byes);
}

}  // namespace
