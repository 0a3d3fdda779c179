#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MultiRtpMediaChannel.h"
#include "RtpPort.h"
#include "TransportPrograms.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Transport;
using transport_e2e::Capture;
using transport_e2e::ProgramStream;

constexpr int kFrames = 50;
constexpr uint32_t kSsrc = 0x0BADCAFE;
constexpr int kWaitMs = 20000;

// The caps of an MPEG program stream over RTP for the depayloader, which passes
// the payloads on as they are.
const std::string kRtpCaps =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=MP1S,payload=96";
const std::string kStreamCaps =
    "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=MP1S";

class GstreamerTransport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"gst-launch-1.0", "ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "GStreamer or FFmpeg is not installed";
        }
        ASSERT_TRUE(folder.valid());
        stream = transport_e2e::makeProgramStream(folder, kFrames);
        ASSERT_EQ(static_cast<size_t>(kFrames), stream.frames.size());
    }

    // A channel of the transport, open at a pool port, carrying PS as type 96.
    std::unique_ptr<av::MultiRtpMediaChannel> makeChannel(int protocol) {
        auto channel = std::make_unique<av::MultiRtpMediaChannel>(protocol);
        EXPECT_EQ(0, channel->open("127.0.0.1:0", ""));
        channel->setPeerMedium("video", 96, "PS", 90000, "");
        channel->setSsrc(kSsrc);
        return channel;
    }

    // gst-launch writing the payloads it gets to a file.
    std::unique_ptr<ChildProcess> receiver(const std::string& source, const std::string& caps,
                                           const std::string& chain, const std::string& file) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "sh", "-c",
            "exec gst-launch-1.0 -q " + source + " ! " + caps + " ! " + chain +
                " ! rtpmp1sdepay ! filesink buffer-mode=unbuffered location='" + file + "'"});
    }

    // ffprobe's codec and frame count of a received file.
    void expectH264Frames(const std::string& file, int atLeast) {
        std::string text;
        const auto streams =
            testsupport::probeStreams(file, "codec_name,width,nb_read_frames", &text);
        const auto* video = testsupport::findStream(streams, "video");
        if (video == nullptr) {
            // probeStreams asks only for the entries named: look the stream up by codec.
            ASSERT_FALSE(streams.empty()) << text;
            video = &streams[0];
        }
        EXPECT_EQ("h264", video->at("codec_name")) << text;
        EXPECT_EQ("160", video->at("width")) << text;
        EXPECT_GE(std::stoi(video->at("nb_read_frames")), atLeast) << text;
    }

    testsupport::ScratchFolder folder;
    ProgramStream stream;
};

TEST_F(GstreamerTransport, UdpStreamReachesAJitterBufferWhole) {
    const int port = testsupport::freePort(Transport::kUdp);
    ASSERT_NE(0, port);
    const std::string file = folder.file("udp.ps");
    auto gst = receiver("udpsrc address=127.0.0.1 port=" + std::to_string(port),
                        "'" + kRtpCaps + "'", "rtpjitterbuffer", file);
    ASSERT_TRUE(testsupport::waitForPort(Transport::kUdp, port, kWaitMs, gst.get()));
    Capture capture(folder, "udp dst port " + std::to_string(port));

    auto channel = makeChannel(av::kRtpUdp);
    const int local = channel->getLocalAddr().port();
    channel->setDirection(av::kSendOnly);
    channel->setPeerAddr("127.0.0.1", port);
    channel->play();
    transport_e2e::feedRealTime(*channel, stream.frames);

    ASSERT_TRUE(
        transport_e2e::waitForFileSize(file, static_cast<long>(stream.bytes.size()), kWaitMs));
    channel->close();
    EXPECT_EQ(stream.bytes, testsupport::readBytes(file));
    expectH264Frames(file, kFrames);

    if (!capture.available()) {
        return;  // tshark needs root on the loopback interface
    }
    ASSERT_TRUE(capture.sync(static_cast<uint16_t>(port)));
    const auto lines = capture.read(
        {"udp.port==" + std::to_string(port) + ",rtp"},
        "rtp && udp.srcport==" + std::to_string(local),
        {"udp.srcport", "rtp.seq", "rtp.ssrc", "rtp.marker", "rtp.p_type", "udp.length"});
    ASSERT_FALSE(lines.empty());
    int expectedSequence = 1;
    int markers = 0;
    for (const auto& line : lines) {
        const auto f = transport_e2e::columns(line);
        ASSERT_EQ(6u, f.size()) << line;
        EXPECT_EQ(local, std::stoi(f[0]));
        EXPECT_EQ(expectedSequence++, std::stoi(f[1])) << line;
        EXPECT_EQ(kSsrc, std::stoul(f[2], nullptr, 16)) << line;
        markers += f[3] == "1" || f[3] == "True" ? 1 : 0;
        EXPECT_EQ("96", f[4]);
        EXPECT_LE(std::stoi(f[5]) - 8 - 12, 1160) << line;
    }
    EXPECT_EQ(kFrames, markers);
    EXPECT_EQ(0, local % 2);
    EXPECT_GE(local, 22000);
    EXPECT_LE(local, 30000);
}

// Over TCP the platform's side comes and goes; the channel follows it without a
// thread that spins: the process's CPU time stays far below the time that passes.
class GstreamerTcp : public GstreamerTransport {
protected:
    // Feeds the stream until the file holds a second's worth of frames, at most
    // twice over; true when it did.
    bool feedUntilReceived(av::RtpMediaChannel& channel, const std::string& file) {
        for (int round = 0; round < 2; ++round) {
            transport_e2e::feedRealTime(channel, stream.frames);
            if (transport_e2e::waitForFileSize(file, static_cast<long>(stream.bytes.size() / 2),
                                               1000)) {
                return true;
            }
        }
        return false;
    }

    // Stops the receiver, feeds the stream once with nobody there, starts a new
    // receiver from `source` writing `file` (a server: once it listens on serverPort)
    // and feeds until that one has received. Over the whole change the process's
    // CPU time stays far below the time that passes (a few percent of one core;
    // a thread that spins while the peer is away takes a core's fair share).
    void restartReceiver(std::unique_ptr<ChildProcess>& gst, const std::string& source,
                         av::RtpMediaChannel& channel, const std::string& file, int serverPort) {
        const double cpuBefore = transport_e2e::processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        gst.reset();
        transport_e2e::feedRealTime(channel, stream.frames);
        gst = receiver(source, "'" + kStreamCaps + "'", "rtpstreamdepay", file);
        if (serverPort != 0) {
            ASSERT_TRUE(testsupport::waitForPort(Transport::kTcp, serverPort, kWaitMs, gst.get()));
        }
        ASSERT_TRUE(feedUntilReceived(channel, file));
        channel.close();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(transport_e2e::processCpuSeconds() - cpuBefore, wall / 8);
        expectH264Frames(file, 10);
    }
};

TEST_F(GstreamerTcp, ActiveChannelConnectsAndReconnectsToARestartedServer) {
    const int port = testsupport::freePort(Transport::kTcp);
    ASSERT_NE(0, port);
    const std::string server = "tcpserversrc host=127.0.0.1 port=" + std::to_string(port);
    const std::string first = folder.file("active1.ps");
    auto gst = receiver(server, "'" + kStreamCaps + "'", "rtpstreamdepay", first);
    ASSERT_TRUE(testsupport::waitForPort(Transport::kTcp, port, kWaitMs, gst.get()));

    auto channel = makeChannel(av::kRtpTcpActive);
    channel->setPeerAddr("127.0.0.1", port);
    channel->play();
    transport_e2e::feedRealTime(*channel, stream.frames);
    ASSERT_TRUE(
        transport_e2e::waitForFileSize(first, static_cast<long>(stream.bytes.size()), kWaitMs));
    EXPECT_EQ(stream.bytes, testsupport::readBytes(first));
    expectH264Frames(first, kFrames);

    // The server goes away and comes back on the same port.
    restartReceiver(gst, server, *channel, folder.file("active2.ps"), port);
}

TEST_F(GstreamerTcp, PassiveChannelServesAClientThatConnectsAgain) {
    auto channel = makeChannel(av::kRtpTcpPassive);
    const int port = channel->getLocalAddr().port();
    channel->setPeerAddr("127.0.0.1", 9);  // the platform's address; its port is not used
    channel->play();
    const std::string client = "tcpclientsrc host=127.0.0.1 port=" + std::to_string(port);
    const std::string first = folder.file("passive1.ps");
    auto gst = receiver(client, "'" + kStreamCaps + "'", "rtpstreamdepay", first);
    ASSERT_TRUE(feedUntilReceived(*channel, first));
    expectH264Frames(first, 10);

    // The client goes away and connects again.
    restartReceiver(gst, client, *channel, folder.file("passive2.ps"), 0);
}

}  // namespace
