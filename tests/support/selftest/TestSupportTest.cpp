// The helpers every area's tests lean on: a fault here shows up as flaky or
// misleading tests elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::ChildProcess;
using testsupport::Transport;

/// A socket of ours on 127.0.0.1:port, listening when it is TCP; -1 on failure.
int bindLoopback(Transport transport, int port) {
    // The socket type follows the transport: a datagram socket for UDP, a stream socket for TCP.
    const int fd = socket(AF_INET, transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A TCP socket must also listen, with a backlog of one, to count as a server, as the
    // WaitForPort test below relies on. On either failure the descriptor is closed, so the port is
    // free again before the caller sees -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (transport == Transport::kTcp && listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// One parameter set: a name used as the test's suffix, the transport, and how many consecutive
// ports freePort must hand back.
struct PortCase {
    const char* name;
    Transport transport;
    int count;
};

// gtest finds this overload and prints a case by its name in failure messages instead of as raw
// bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class FreePort : public ::testing::TestWithParam<PortCase> {};

// Below the kernel's ephemeral range, and outside the kit's media port pool, which
// devices of tests running at the same time fill from its bottom.
TEST_P(FreePort, LiesBelowTheEphemeralRangeOutsideTheMediaPoolAndCanBeBoundWithItsNeighbours) {
    const PortCase& c = GetParam();
    // Twenty rounds, so a range that happens to be right once does not pass by chance.
    for (int round = 0; round < 20; ++round) {
        const int port = testsupport::freePort(c.transport, c.count);
        ASSERT_GE(port, 1024);
        // The last port of the run must also stay at or below 32767; with a count of 2, a base of
        // 32766 covers 32766 and 32767.
        ASSERT_LE(port + c.count - 1, 32767);
        // The whole run lies below 22000 or above 30001: with a count of 2, a base of 21998 passes
        // (its last port is 21999), while 21999 fails (its last port is 22000).
        EXPECT_TRUE(port + c.count - 1 < 22000 || port > 30001) << port;
        if (c.count > 1) {
            // A run of more than one starts on an even port, so a pair is an even port and the odd
            // one above it.
            EXPECT_EQ(0, port % 2) << port;
        }
        for (int i = 0; i < c.count; ++i) {
            // Each port of the run must really bind on loopback, proving that freePort checked the
            // port and did not just compute a number.
            const int fd = bindLoopback(c.transport, port + i);
            EXPECT_GE(fd, 0) << port + i;
            close(fd);
        }
    }
}

// The name generator gives each instance the case's own name, as in
// Transports/FreePort.LiesBelow…/UdpPair.
INSTANTIATE_TEST_SUITE_P(Transports, FreePort,
                         ::testing::Values(PortCase{"Udp", Transport::kUdp, 1},
                                           PortCase{"UdpPair", Transport::kUdp, 2},
                                           PortCase{"Tcp", Transport::kTcp, 1}),
                         [](const ::testing::TestParamInfo<PortCase>& info) {
                             return std::string(info.param.name);
                         });

// Tests that run at the same time take their ports between the check that a port is
// free and the bind of the program that uses it: without a note of who took which,
// two of them can get one port, and one program then fails to bind it.
TEST(FreePort, IsHandedToOneTakerAtATimeInThisProcessAndAnother) {
    constexpr int kTaken = 150;
    std::set<int> mine;
    for (int i = 0; i < kTaken; ++i) {
        const int port = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(port, 0);
        // set::insert returns false in .second when the port is already there, so a repeat within
        // this process fails here.
        EXPECT_TRUE(mine.insert(port).second) << port << " handed out twice";
    }
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Another process (a fork of this one) takes as many while this one holds its own.
    const auto takeInAnotherProcess = [&folder] {
        std::string taken;
        for (int i = 0; i < kTaken; ++i) {
            taken += std::to_string(testsupport::freePort(Transport::kUdp)) + "\n";
        }
        folder.write("theirs", taken);
        // The statement must end the process: in EXPECT_EXIT, a statement that returns counts as a
        // failure, and ExitedWithCode(0) checks this status.
        std::exit(0);
    };
    EXPECT_EXIT(takeInAnotherProcess(), ::testing::ExitedWithCode(0), "");
    // Every line was written with a newline, so none is held back as half written.
    const std::vector<std::string> theirs =
        testsupport::wholeLines(testsupport::ScratchFolder::read(folder.file("theirs")));
    ASSERT_EQ(static_cast<size_t>(kTaken), theirs.size());
    for (const std::string& line : theirs) {
        EXPECT_GT(std::atoi(line.c_str()), 0);
        // A port found in both sets would mean the note of who took which did not reach across
        // processes.
        EXPECT_EQ(0u, mine.count(std::atoi(line.c_str()))) << line << " handed to both";
    }
}

TEST(WaitForPort, SeesABoundUdpPortAndAListeningTcpPort) {
    for (Transport transport : {Transport::kUdp, Transport::kTcp}) {
        const int port = testsupport::freePort(transport);
        const int fd = bindLoopback(transport, port);
        ASSERT_GE(fd, 0);
        // A bound UDP port, or a listening TCP port, must be seen well within the 5000 ms allowed.
        EXPECT_TRUE(testsupport::waitForPort(transport, port, 5000));
        close(fd);
    }
}

TEST(WaitForPort, GivesUpWhenTheTimeRunsOutOrThePeerEnds) {
    const int port = testsupport::freePort(Transport::kTcp);
    // Nobody has bound this port yet, so the 50 ms wait runs out and returns false.
    EXPECT_FALSE(testsupport::waitForPort(Transport::kTcp, port, 50));

    // A bound port that does not listen yet is no TCP server.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Connecting to a port that is bound but not listening is refused, so the wait still returns
    // false.
    EXPECT_FALSE(testsupport::waitForPort(Transport::kTcp, port, 50));
    close(fd);

    // "true" ends at once. Passed as the peer of a 60000 ms wait on an unbound port, it shows that
    // the wait returns false as soon as the peer has ended, without running out the minute.
    ChildProcess peer({"true"});
    ASSERT_TRUE(peer.started());
    EXPECT_FALSE(testsupport::waitForPort(Transport::kUdp, port, 60000, &peer));
    // By the time the wait gives up, the ChildProcess already knows its child has exited.
    EXPECT_TRUE(peer.exited());
}

TEST(ChildProcess, ReportsItsExitCodeAndOutput) {
    // The shell writes to both streams; output() holds stdout and stderr together, in the order
    // they were written.
    ChildProcess child({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(child.started());
    // A child that is still running reports -1 as its code; the temporary then goes, which ends
    // it, as the test further down checks.
    EXPECT_EQ(-1, ChildProcess({"sleep", "30"}).code());
    ASSERT_TRUE(child.waitExit(30000));
    EXPECT_EQ(3, child.code());
    EXPECT_EQ("out\nerr\n", child.output());
}

TEST(ChildProcess, AProgramThatIsNotThereDoesNotStart) {
    // A program not found in PATH does not start, and waitExit returns false instead of reporting
    // an exit.
    ChildProcess child({"pordexa-no-such-program"});
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.waitExit(10));
}

TEST(ChildProcess, EndsWithItsHelpersWhenTheObjectGoes) {
    int helperExit = -1;
    {
        // The shell starts sleep in the background, prints its pid ($!) and waits on it, so the
        // shell lives as long as its helper.
        ChildProcess child({"sh", "-c", "sleep 60 & echo $!; wait"});
        ASSERT_TRUE(child.started());
        // Polls in 10 ms steps, for up to about 30 s, until the pid line shows up; the shell must
        // still be running all that time.
        for (int i = 0; i < 3000 && child.output().empty(); ++i) {
            ASSERT_FALSE(child.waitExit(10));
        }
        // atoi stops at the newline after the pid.
        const pid_t helper = std::atoi(child.output().c_str());
        ASSERT_GT(helper, 0);
        // pidfd_open gives a descriptor for a process that is not our child; despite its name,
        // helperExit holds that descriptor, and it becomes readable once the process ends.
        helperExit = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
        ASSERT_GE(helperExit, 0);
        EXPECT_FALSE(child.exited());
    }
    // The helper is the shell's child, not ours: its pidfd tells when it has ended.
    pollfd ended{helperExit, POLLIN, 0};
    // A result of 1 within 10 s means the helper ended once the ChildProcess went out of scope; 0
    // would mean it outlived the object.
    EXPECT_EQ(1, poll(&ended, 1, 10000));
    close(helperExit);
}

TEST(XDisplay, EachIsADisplayOfItsOwnThatAdmitsOnlyTheHoldersOfItsCookie) {
    // The test is skipped, not failed, where the programs are not installed.
    if (!testsupport::havePrograms({"Xvfb", "xwininfo"})) {
        GTEST_SKIP() << "Xvfb and xwininfo come with scripts/setup-debian.sh";
    }
    testsupport::XDisplay first("640x480x24");
    testsupport::XDisplay second("640x480x24");
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    // Two displays running at once must get distinct names.
    EXPECT_NE(first.name(), second.name());
    // clientCommand wraps the command with what it needs to reach the first display. The stranger
    // names the same display but the second display's authority file, so its cookie is wrong and
    // xwininfo must fail.
    ChildProcess own(first.clientCommand({"xwininfo", "-root"}));
    ChildProcess stranger({"env", "DISPLAY=" + first.name(), "XAUTHORITY=" + second.authorityFile(),
                           "xwininfo", "-root"});
    ASSERT_TRUE(own.waitExit(30000));
    ASSERT_TRUE(stranger.waitExit(30000));
    EXPECT_EQ(0, own.code()) << own.output();
    EXPECT_NE(0, stranger.code()) << stranger.output();
}

TEST(Run, GivesTheStatusAndOutputAndStopsACommandAtItsTimeOut) {
    std::string output;
    // run returns the shell's exit status and captures what the command wrote.
    EXPECT_EQ(0, testsupport::run("printf 'a b'", &output));
    EXPECT_EQ("a b", output);
    EXPECT_EQ(7, testsupport::run("exit 7"));
    // Whether the shell has written anything by then depends on the machine's load.
    EXPECT_EQ(-1, testsupport::run("sleep 60", &output, 100));
    // output held "a b" before this call, so it is set afresh, not appended to.
    EXPECT_EQ("\n(stopped after 100 ms)\n", output);
}

TEST(HavePrograms, FindsProgramsInThePath) {
    // Every name must be on PATH: a single missing name makes the whole check false.
    EXPECT_TRUE(testsupport::havePrograms({"sh", "true"}));
    EXPECT_FALSE(testsupport::havePrograms({"sh", "pordexa-no-such-program"}));
}

TEST(ScratchFolder, HoldsFilesAndGoesWithThem) {
    std::string path;
    {
        testsupport::ScratchFolder folder;
        ASSERT_TRUE(folder.valid());
        // The path is kept outside the block so it can be checked after the folder's destructor
        // has run.
        path = folder.path();
        const std::string file = folder.write("a.txt", "text");
        EXPECT_EQ("text", testsupport::ScratchFolder::read(file));
        ASSERT_TRUE(testsupport::writeBytes(folder.file("b.bin"), Bytes{0, 1, 2}));
        EXPECT_EQ((Bytes{0, 1, 2}), testsupport::readBytes(folder.file("b.bin")));
        // A subfolder with a file inside, made outside the folder's own calls, checks that the
        // folder goes away with everything in it.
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
    // Each clip has two access units, the first holding a key picture, so the first unit must be
    // marked key and the second must not be.
    for (bool isHevc : {false, true}) {
        const Bytes& clip = isHevc ? hevc : h264;
        const auto units = testsupport::splitAccessUnits(clip, isHevc);
        ASSERT_EQ(2u, units.size()) << isHevc;
        EXPECT_TRUE(units[0].key);
        EXPECT_FALSE(units[1].key);
        Bytes joined = units[0].bytes;
        joined.insert(joined.end(), units[1].bytes.begin(), units[1].bytes.end());
        // Joining the two units gives back the exact clip, so no byte is lost or added at the cut.
        EXPECT_EQ(clip, joined);
        // The cut falls before all four bytes of 00 00 00 01, so the second unit begins with them.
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
    // Only a three-byte 00 00 01 gains a leading zero. 00 00 03 is no start code, and a trailing
    // 00 00 is left as it is.
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, testsupport::withFourByteStartCodes(c.in));
    }
}

TEST(ParseStreams, ReadsFfprobesCompactLinesAndFindsAStreamByType) {
    // Each line splits at | into key=value pairs; the trailing empty line gives no stream, so
    // there are two.
    const auto streams = testsupport::parseStreams(
        "codec_name=h264|codec_type=video|width=160\ncodec_name=pcm_alaw|codec_type=audio\n\n");
    ASSERT_EQ(2u, streams.size());
    const auto* audio = testsupport::findStream(streams, "audio");
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ("pcm_alaw", audio->at("codec_name"));
    EXPECT_EQ("160", testsupport::findStream(streams, "video")->at("width"));
    // A type that no stream has gives nullptr.
    EXPECT_EQ(nullptr, testsupport::findStream(streams, "data"));
}

namespace peerlog {

using testsupport::TracedMessage;

// Each trace entry begins with this run of dashes and a space, then the time.
const std::string kMark = "----------------------------------------------- ";

/// A sipp trace entry of message, traced at time ("08:29:35.262984").
std::string traceEntry(const std::string& time, const std::string& message) {
    // The entry's header gives the message's size in brackets, then an empty line, then the
    // message itself.
    return kMark + "2026-12-15 " + time + "\nUDP message received [" +
           std::to_string(message.size()) + "] bytes :\n\n" + message;
}

// A body cut off in the middle, the empty line not yet written, a short header name:
// the three ways a message is still incomplete.
const std::string kXml = "<Response><HeartBeatInterval>60</HeartBeatInterval></Response>";
// Content-Length matches the XML, so the message is whole only once all of its body is there.
const std::string kAnswer = "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nCall-ID: 1\r\nContent-Length: " +
                            std::to_string(kXml.size()) + "\r\n\r\n" + kXml;
// A lower-case header name with a space before the colon and a zero length: the message ends at
// its empty line.
const std::string kBare = "SIP/2.0 200 OK\r\nCall-ID: 2\r\ncontent-length :0\r\n\r\n";
// "l" is SIP's compact form of Content-Length, so the body is the five bytes "hello".
const std::string kShort = "NOTIFY sip:b@127.0.0.1 SIP/2.0\r\nl: 5\r\n\r\nhello";

}  // namespace peerlog

TEST(SippTracedMessages, HandsOutOnlyWholeMessagesWhereverSippIsCutOff) {
    using namespace peerlog;
    const std::vector<std::string> entries = {traceEntry("08:29:35.262984", kAnswer),
                                              traceEntry("08:29:35.500000", kBare),
                                              traceEntry("08:29:36.000001", kShort)};
    // sipp ends each entry with a line end of its own, which is no part of the message.
    std::string trace;
    std::vector<size_t> ends;
    // ends records where each message stops, just before the line end that sipp adds.
    for (const std::string& entry : entries) {
        trace += entry;
        ends.push_back(trace.size());
        trace += "\n";
    }
    // Every prefix of the trace, from empty to whole, is parsed; cut is the prefix's length.
    for (size_t cut = 0; cut <= trace.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<TracedMessage> messages =
            testsupport::sippTracedMessages(trace.substr(0, cut));
        // The expected count is the number of entries ending within the prefix. A cut exactly at
        // ends[0] already yields the first message: the newline after it is not needed.
        const size_t whole = static_cast<size_t>(
            std::count_if(ends.begin(), ends.end(), [cut](size_t end) { return end <= cut; }));
        ASSERT_EQ(whole, messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            // A message's text is the whole entry, mark and header included, without the trailing
            // line end.
            ASSERT_EQ(entries[i], messages[i].text);
        }
    }
    const std::vector<TracedMessage> messages = testsupport::sippTracedMessages(trace);
    ASSERT_EQ(3u, messages.size());
    // seconds counts from midnight: 8 × 3600 + 29 × 60 + 35.262984 = 30575.262984.
    EXPECT_DOUBLE_EQ(8 * 3600 + 29 * 60 + 35.262984, messages[0].seconds);
    EXPECT_DOUBLE_EQ(8 * 3600 + 29 * 60 + 36.000001, messages[2].seconds);
}

TEST(SippTracedMessages, CountOnAcrossMidnightAndTakeAMessageWithoutALengthOnceAnotherFollows) {
    using namespace peerlog;
    // Without a Content-Length there is nothing to tell where the body ends.
    const std::string unsized = "OPTIONS sip:c@127.0.0.1 SIP/2.0\r\nCall-ID: 3\r\n\r\nbody";
    const std::string first = traceEntry("23:59:59.500000", unsized);
    // On its own, the message is held back, so nothing comes out.
    EXPECT_TRUE(testsupport::sippTracedMessages(first + "\n").empty());
    const std::vector<TracedMessage> messages =
        testsupport::sippTracedMessages(first + "\n" + traceEntry("00:00:00.250000", kBare));
    ASSERT_EQ(2u, messages.size());
    // Once another entry follows, the unsized message is handed out, and its text runs up to the
    // next mark, so the line end between them is part of it.
    EXPECT_EQ(first + "\n", messages[0].text);
    EXPECT_DOUBLE_EQ(86399.5, messages[0].seconds);
    // The time past midnight goes on from 86400 instead of starting again at 0: 86400 + 0.25 =
    // 86400.25, so times stay in order.
    EXPECT_DOUBLE_EQ(86400.25, messages[1].seconds);
}

TEST(WholeLines, LeaveOutAHalfWrittenLastLineUntilItsWriterHasEnded) {
    const struct {
        const char* text;
        bool ended;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntw", false, {"one"}},
        {"one\ntw", true, {"one", "tw"}},
        {"one\n\ntwo\n", false, {"one", "", "two"}},
        {"", true, {}},
    };
    // Before the writer has ended, a last line without a newline is left out. An empty line in the
    // middle is kept, and empty text gives no lines.
    for (const auto& c : cases) {
        EXPECT_EQ(c.lines, testsupport::wholeLines(c.text, c.ended)) << c.text << c.ended;
    }
}

TEST(PeerLog, AWaitPassesOverAHalfWrittenMessageAndEndsOnceItsRestIsWritten) {
    using namespace peerlog;
    testsupport::ScratchFolder folder;
    const std::string entry = traceEntry("08:29:35.262984", kAnswer);
    // The file holds the entry without its last ten bytes, which cuts into kAnswer's body.
    const std::string path = folder.write("trace.log", entry.substr(0, entry.size() - 10));
    const testsupport::PeerLog log(path);
    const auto any = [](const TracedMessage&) { return true; };
    // A 100 ms wait for one message finds none and returns empty, rather than returning the
    // half-written message.
    EXPECT_TRUE(log.waitForSippMessages(any, 1, 100).empty());

    // Another thread writes the file again in full while this one waits up to 30 s; the wait must
    // notice the new content.
    std::thread writer([&] { folder.write("trace.log", entry + "\n"); });
    const std::vector<TracedMessage> messages = log.waitForSippMessages(any, 1, 30000);
    writer.join();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(entry, messages[0].text);
}

TEST(PeerLog, AWaitForLinesEndsWithTheirWriterAndThenTakesItsLastLine) {
    // The last line has no newline; it is taken only because its writer has ended.
    ChildProcess writer({"sh", "-c", "printf 'Capturing on lo\\n200,202\\t1'"});
    ASSERT_TRUE(writer.started());
    // A PeerLog built on a ChildProcess reads that child's output.
    const testsupport::PeerLog log(writer);
    const std::vector<std::string> reports =
        log.waitForLines([](const std::string&) { return true; }, 5, 60000);
    EXPECT_TRUE(writer.exited());
    EXPECT_EQ((std::vector<std::string>{"Capturing on lo", "200,202\t1"}), reports);
}

}  // namespace
