// The helpers every area's tests lean on: a fault here shows up as flaky or
// misleading tests elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::ChildProcess;
using testsupport::Transport;

/// A socket of ours on 127.0.0.1:port, listening when it is TCP; -1 on failure.
int bindLoopback(Transport transport, int port) {
    const int fd = socket(AF_INET, transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (transport == Transport::kTcp && listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

struct PortCase {
    const char* name;
    Transport transport;
    int count;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class FreePort : public ::testing::TestWithParam<PortCase> {};

// Below the kernel's ephemeral range, and outside the kit's media port pool, which
// devices of tests running at the same time fill from its bottom.
TEST_P(FreePort, LiesBelowTheEphemeralRangeOutsideTheMediaPoolAndCanBeBoundWithItsNeighbours) {
    const PortCase& c = GetParam();
    for (int round = 0; round < 20; ++round) {
        const int port = testsupport::freePort(c.transport, c.count);
        ASSERT_GE(port, 1024);
        ASSERT_LE(port + c.count - 1, 32767);
        EXPECT_TRUE(port + c.count - 1 < 22000 || port > 30001) << port;
        if (c.count > 1) {
            EXPECT_EQ(0, port % 2) << port;
        }
        for (int i = 0; i < c.count; ++i) {
            const int fd = bindLoopback(c.transport, port + i);
            EXPECT_GE(fd, 0) << port + i;
            close(fd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, FreePort,
                         ::testing::Values(PortCase{"Udp", Transport::kUdp, 1},
                                           PortCase{"UdpPair", Transport::kUdp, 2},
                                           PortCase{"Tcp", Transport::kTcp, 1}),
                         [](const ::testing::TestParamInfo<PortCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WaitForPort, SeesABoundUdpPortAndAListeningTcpPort) {
    for (Transport transport : {Transport::kUdp, Transport::kTcp}) {
        const int port = testsupport::freePort(transport);
        const int fd = bindLoopback(transport, port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(testsupport::waitForPort(transport, port, 5000));
        close(fd);
    }
}

TEST(WaitForPort, GivesUpWhenTheTimeRunsOutOrThePeerEnds) {
    const int port = testsupport::freePort(Transport::kTcp);
    EXPECT_FALSE(testsupport::waitForPort(Transport::kTcp, port, 50));

    // A bound port that does not listen yet is no TCP server.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_FALSE(testsupport::waitForPort(Transport::kTcp, port, 50));
    close(fd);

    ChildProcess peer({"true"});
    ASSERT_TRUE(peer.started());
    EXPECT_FALSE(testsupport::waitForPort(Transport::kUdp, port, 60000, &peer));
    EXPECT_TRUE(peer.exited());
}

TEST(ChildProcess, ReportsItsExitCodeAndOutput) {
    ChildProcess child({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(-1, ChildProcess({"sleep", "30"}).code());
    ASSERT_TRUE(child.waitExit(30000));
    EXPECT_EQ(3, child.code());
    EXPECT_EQ("out\nerr\n", child.output());
}

TEST(ChildProcess, AProgramThatIsNotThereDoesNotStart) {
    ChildProcess child({"pordexa-no-such-program"});
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.waitExit(10));
}

TEST(ChildProcess, EndsWithItsHelpersWhenTheObjectGoes) {
    int helperExit = -1;
    {
        ChildProcess child({"sh", "-c", "sleep 60 & echo $!; wait"});
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 3000 && child.output().empty(); ++i) {
            ASSERT_FALSE(child.waitExit(10));
        }
        const pid_t helper = std::atoi(child.output().c_str());
        ASSERT_GT(helper, 0);
        helperExit = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
        ASSERT_GE(helperExit, 0);
        EXPECT_FALSE(child.exited());
    }
    // The helper is the shell's child, not ours: its pidfd tells when it has ended.
    pollfd ended{helperExit, POLLIN, 0};
    EXPECT_EQ(1, poll(&ended, 1, 10000));
    close(helperExit);
}

TEST(Run, GivesTheStatusAndOutputAndStopsACommandAtItsTimeOut) {
    std::string output;
    EXPECT_EQ(0, testsupport::run("printf 'a b'", &output));
    EXPECT_EQ("a b", output);
    EXPECT_EQ(7, testsupport::run("exit 7"));
    // Whether the shell has written anything by then depends on the machine's load.
    EXPECT_EQ(-1, testsupport::run("sleep 60", &output, 100));
    EXPECT_EQ("\n(stopped after 100 ms)\n", output);
}

TEST(HavePrograms, FindsProgramsInThePath) {
    EXPECT_TRUE(testsupport::havePrograms({"sh", "true"}));
    EXPECT_FALSE(testsupport::havePrograms({"sh", "pordexa-no-such-program"}));
}

TEST(ScratchFolder, HoldsFilesAndGoesWithThem) {
    std::string path;
    {
        testsupport::ScratchFolder folder;
        ASSERT_TRUE(folder.valid());
        path = folder.path();
        const std::string file = folder.write("a.txt", "text");
        EXPECT_EQ("text", testsupport::ScratchFolder::read(file));
        ASSERT_TRUE(testsupport::writeBytes(folder.file("b.bin"), Bytes{0, 1, 2}));
        EXPECT_EQ((Bytes{0, 1, 2}), testsupport::readBytes(folder.file("b.bin")));
        ASSERT_EQ(0, testsupport::run("mkdir '" + path + "/sub' && touch '" + path + "/sub/c'"));
    }
    EXPECT_FALSE(testsupport::ScratchFolder::exists(path));
}

TEST(SplitAccessUnits, CutsAtDelimitersKeepsEveryByteAndMarksKeyUnits) {
    // H.264: AUD, SPS, IDR | AUD, slice; both start code lengths.
    const Bytes h264 = {0,    0,    0,    1, 0x09, 0xF0, 0, 0,    1,    0x67, 0x42, 0, 0,    1,
                        0x65, 0x88, 0x80, 0, 0,    0,    1, 0x09, 0xF0, 0,    0,    1, 0x41, 0x9A};
    // HEVC: AUD (35), IDR_W_RADL (19) | AUD, TRAIL_R (1).
    const Bytes hevc = {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x26, 0x01, 0xAF,
                        0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x02, 0x01, 0xD0};
    for (bool isHevc : {false, true}) {
        const Bytes& clip = isHevc ? hevc : h264;
        const auto units = testsupport::splitAccessUnits(clip, isHevc);
        ASSERT_EQ(2u, units.size()) << isHevc;
        EXPECT_TRUE(units[0].key);
        EXPECT_FALSE(units[1].key);
        Bytes joined = units[0].bytes;
        joined.insert(joined.end(), units[1].bytes.begin(), units[1].bytes.end());
        EXPECT_EQ(clip, joined);
        EXPECT_EQ((Bytes{0, 0, 0, 1}), Bytes(units[1].bytes.begin(), units[1].bytes.begin() + 4));
    }
}

TEST(WithFourByteStartCodes, WidensOnlyThreeByteStartCodes) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0, 0, 1, 0x65}, {0, 0, 0, 1, 0x65}},                       // at the start
        {{0x41, 0, 0, 1, 0x01}, {0x41, 0, 0, 0, 1, 0x01}},           // behind a unit
        {{0, 0, 0, 1, 0x67}, {0, 0, 0, 1, 0x67}},                    // four bytes already
        {{0x41, 0, 0, 3, 1}, {0x41, 0, 0, 3, 1}},                    // emulation prevention
        {{0, 0, 1, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0, 0, 0, 1, 0x41}},  // back to back
        {{0x41, 0, 0}, {0x41, 0, 0}},                                // cut off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, testsupport::withFourByteStartCodes(c.in));
    }
}

TEST(ParseStreams, ReadsFfprobesCompactLinesAndFindsAStreamByType) {
    const auto streams = testsupport::parseStreams(
        "codec_name=h264|codec_type=video|width=160\ncodec_name=pcm_alaw|codec_type=audio\n\n");
    ASSERT_EQ(2u, streams.size());
    const auto* audio = testsupport::findStream(streams, "audio");
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ("pcm_alaw", audio->at("codec_name"));
    EXPECT_EQ("160", testsupport::findStream(streams, "video")->at("width"));
    EXPECT_EQ(nullptr, testsupport::findStream(streams, "data"));
}

}  // namespace
