// The live road of a platform's INVITE through the device agent: which offers it serves
// and how it refuses the others, the answer it gives, the stream from ACK to BYE over
// UDP and both TCP roles, and what a re-INVITE or a missing port does.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>

#include "../transport/TransportTestSupport.h"
#include "DeviceAgentTestSupport.h"
#include "MediaRecords.h"
#include "RtpPort.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::firstLine;
using sipua_test::header;
using sipua_test::param;
using testsupport::processHoldsPort;
using testsupport::Transport;

/// The SSRC of an RTP packet; 0 when it is no RTP packet of version 2.
uint32_t ssrcOf(const transport_test::Bytes& packet, int* payloadType = nullptr) {
    rtp::RtpHeader header;
    if (!header.parse(packet.data(), packet.size())) {
        return 0;
    }
    // payloadType is written only when the header parses, so callers should start it at a value
    // they can tell apart.
    if (payloadType != nullptr) {
        *payloadType = header.payloadType;
    }
    return header.ssrc;
}

/// An offer as platforms write it; each test changes what it is about.
struct Offer {
    // The defaults form an offer the device accepts: PS among four payloads, UDP, a recvonly video
    // line and a ten-digit y= value.
    std::string name = "Play";
    std::string address = "127.0.0.1";
    int port = 30000;
    std::string protocol = "RTP/AVP";
    std::string payloads = "96 97 98 99";
    std::string rtpmaps =
        "a=rtpmap:96 PS/90000\r\na=rtpmap:97 MPEG4/90000\r\n"
        "a=rtpmap:98 H264/90000\r\na=rtpmap:99 H265/90000\r\n";
    std::string setup;  ///< media-level a=setup, none when empty
    std::string direction = "recvonly";
    std::string ssrc = "0100000001";  ///< the y= value, none when empty
    std::string media = "video";

    // An empty address drops the c= line and an empty media drops the m= line with all its
    // attributes, including setup. A setup always brings a=connection:new with it. y= goes last,
    // after the media.
    std::string text() const {
        std::string sdp =
            "v=0\r\no=" + std::string(kServerId) + " 0 0 IN IP4 127.0.0.1\r\ns=" + name + "\r\n";
        if (!address.empty()) {
            sdp += "c=IN IP4 " + address + "\r\n";
        }
        sdp += "t=0 0\r\n";
        if (!media.empty()) {
            sdp += "m=" + media + " " + std::to_string(port) + " " + protocol + " " + payloads +
                   "\r\na=" + direction + "\r\n" + rtpmaps;
            if (!setup.empty()) {
                sdp += "a=setup:" + setup + "\r\na=connection:new\r\n";
            }
        }
        if (!ssrc.empty()) {
            sdp += "y=" + ssrc + "\r\n";
        }
        return sdp;
    }
};

/// The application's sink of a channel: "begin <peer>" and "end <peer>", in order.
class PlaySink : public gbt::GbtMediaDeviceSink {
public:
    void onBeginPlay(gbt::GbtMediaDevice*, const char* peer) override {
        add("begin " + std::string(peer));
    }
    void onEndPlay(gbt::GbtMediaDevice*, const char* peer) override {
        add("end " + std::string(peer));
    }

    /// Waits up to kWaitMs for count calls; gives what came.
    std::vector<std::string> waitFor(size_t count) {
        // When the time runs out, whatever arrived is returned anyway, so a failed vector
        // comparison shows which calls actually came.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                           [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    // Notifying under the lock wakes waitFor as soon as its count is reached.
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

/// The lock with which an application guards its channels; a wait for it gives up
/// after kWaitMs. (Made of a condition variable: ThreadSanitizer does not see a timed
/// mutex taken by try_lock_for, and reports its unlock as one of an unlocked mutex.)
class ApplicationLock {
public:
    /// Whether the lock was taken within kWaitMs.
    bool lock() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups. When the wait times out, m_held is left
        // alone and the caller gets false.
        if (!m_free.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !m_held; })) {
            return false;
        }
        m_held = true;
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
};

/// The sink of an application that guards its channels with a lock of its own, as
/// most do: onBeginPlay arrives at a gate, then takes the application's lock.
class GuardedPlaySink : public gbt::GbtMediaDeviceSink {
public:
    explicit GuardedPlaySink(ApplicationLock& channels) : m_channels(channels) {}

    // The gate lets the test hold the SIP thread inside the listener before it asks for the lock.
    // The lock is released at once because only whether it could be taken matters.
    void onBeginPlay(gbt::GbtMediaDevice*, const char*) override {
        arrived.pass();
        const bool taken = m_channels.lock();
        if (taken) {
            m_channels.unlock();
        }
        m_tookTheLock.set_value(taken);
    }
    void onEndPlay(gbt::GbtMediaDevice*, const char*) override {}

    /// Whether onBeginPlay took the application's lock; false when it gave up or did
    /// not come within twice kWaitMs.
    bool tookTheLock() {
        std::future<bool> result = m_tookTheLock.get_future();
        // The wait is twice kWaitMs because the listener itself may spend up to kWaitMs in
        // ApplicationLock::lock before it reports.
        return result.wait_for(std::chrono::milliseconds(2 * kWaitMs)) ==
                   std::future_status::ready &&
               result.get();
    }

    // The test waits until the SIP thread sits at this gate, which proves the listener is running,
    // and then opens it.
    Gate arrived;

private:
    ApplicationLock& m_channels;
    std::promise<bool> m_tookTheLock;
};

/// The SDP lines of a message body, without their line ends.
std::vector<std::string> sdpLines(const std::string& sdp) {
    // A trailing \r is removed and empty lines are dropped, so two bodies compare equal line by
    // line whatever their line ends.
    std::vector<std::string> lines;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

/// The port of the answer's m= line, 0 without one.
int answerPort(const std::string& sdp) {
    std::smatch match;
    // Only the first video m= line counts, and the trailing space keeps the port's digits whole.
    static const std::regex media("m=video (\\d+) ");
    return std::regex_search(sdp, match, media) ? std::stoi(match[1]) : 0;
}

// A media-level c= or a=setup wins over the session's, and the session's applies only when the
// media has none (case three gives "passive"). Among offered payloads, PS is chosen for video and
// PCMA for audio even when PCMU or H264 is listed first.
TEST(OfferReadingTest, SetupAndAddressAreTheMediasOwnBeforeTheSessions) {
    const struct {
        const char* name;
        const char* sdp;
        bool video;
        const char* codec;
        const char* address;
        const char* setup;
    } cases[] = {
        {"video setup of the media",
         "c=IN IP4 10.0.0.1\r\na=setup:passive\r\n"
         "m=video 9 TCP/RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\na=setup:active\r\n",
         true, "PS", "10.0.0.1", "active"},
        {"audio setup of the media, for TCP talk",
         "c=IN IP4 10.0.0.1\r\na=setup:passive\r\n"
         "m=audio 9 TCP/RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=setup:active\r\n",
         false, "PCMA", "10.0.0.1", "active"},
        {"audio setup of the session",
         "c=IN IP4 10.0.0.1\r\na=setup:passive\r\n"
         "m=audio 9 TCP/RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n",
         false, "PCMA", "10.0.0.1", "passive"},
        {"address of the media",
         "c=IN IP4 10.0.0.1\r\n"
         "m=video 9 RTP/AVP 98 96\r\nc=IN IP4 10.0.0.2\r\na=rtpmap:98 H264/90000\r\n"
         "a=rtpmap:96 PS/90000\r\n",
         true, "PS", "10.0.0.2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdpSession sdp;
        // Each fragment is prefixed with v= and s= lines so that it parses as a whole session.
        sdp.parse(std::string("v=0\r\ns=Play\r\n") + c.sdp);
        gbt::SdpMediaInfo info;
        ASSERT_TRUE(c.video ? gbt::CGbtDeviceAgent::readVideoMedia(sdp, info)
                            : gbt::CGbtDeviceAgent::readAudioMedia(sdp, info));
        EXPECT_EQ(c.codec, info.codec);
        EXPECT_EQ(c.address, info.address);
        EXPECT_EQ(c.setup, info.setup);
    }
}

// Either spelling of TCP works when upper case, since "tcp/rtp/avp" falls to UDP. Only a peer
// setup of "active" makes the device listen. The values passive, actpass and none all make the
// device connect.
TEST(OfferReadingTest, TcpOffersMakeTheDeviceListenOnlyWhenThePeerIsActive) {
    const struct {
        const char* protocol;
        const char* setup;
        int transport;
    } cases[] = {
        {"TCP/RTP/AVP", "active", av::kRtpTcpPassive},
        {"RTP/AVP/TCP", "active", av::kRtpTcpPassive},
        {"TCP/RTP/AVP", "passive", av::kRtpTcpActive},
        {"TCP/RTP/AVP", "actpass", av::kRtpTcpActive},
        {"TCP/RTP/AVP", "", av::kRtpTcpActive},
        {"RTP/AVP", "active", av::kRtpUdp},
        {"tcp/rtp/avp", "active", av::kRtpUdp},
    };
    for (const auto& c : cases) {
        gbt::SdpMediaInfo info;
        info.protocol = c.protocol;
        info.setup = c.setup;
        EXPECT_EQ(c.transport, gbt::CGbtDeviceAgent::rtpTransport(info))
            << c.protocol << " " << c.setup;
    }
}

class LiveInviteTest : public DeviceAgentFixture {
protected:
    // Channel 0 carries kChannel1 with playSink as its listener. The format sets the 25 frame rate
    // and the 2000000 bit/s bit rate that the answer's f= line reports as 25 and 2000 kbit/s.
    void SetUp() override {
        DeviceAgentFixture::SetUp();
        camera = addChannel(0, kChannel1);
        ASSERT_NE(nullptr, camera);
        camera->setSink(&playSink);
        MFormat format{};
        format.codec = MCODEC_H264;
        format.width = 640;
        format.height = 480;
        format.framerate = 25;
        format.clockRate = 1000000;
        format.bitrate = 2000000;
        ASSERT_TRUE(camera->setMediaFormat(&format));
    }

    /// The platform's INVITE of user with sdp; the final answer.
    std::string invite(const std::string& callId, const std::string& sdp,
                       const std::string& user = kChannel1) {
        // The Subject names the channel with the ssrc 0100000001 and the server with 0, and the
        // Contact lets the device send in-dialog requests back to the platform.
        PlatformRequest request;
        request.method = "INVITE";
        request.callId = callId;
        request.user = user;
        request.extra = "Contact: <" + platformUri() + ">" + "\r\nSubject: " + user +
                        ":0100000001," + kServerId + ":0\r\nContent-Type: APPLICATION/SDP\r\n";
        request.content = sdp;
        return exchange(request);
    }

    std::string bye(const std::string& answer, int cseq = 2) {
        // The BYE is built from the dialog the INVITE's answer set up, so it reaches that session.
        return exchange(inDialog("BYE", answer, cseq));
    }

    /// Writes frames to the camera until receive gives a packet (at most `frames` frames,
    /// each followed by a wait of up to 50 ms); the packet, "" when none came.
    template <class Receive>
    transport_test::Bytes feedUntil(Receive receive, int frames = 200) {
        // The same frame bytes are sent every time, each flagged as a key frame, so the packetizer
        // has something to send at once.
        static const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
        for (int i = 0; i < frames; ++i) {
            MPacket packet{};
            packet.type = MPACKET_VIDEO;
            packet.data = kFrame;
            packet.size = sizeof kFrame;
            // fed lives in the fixture, so timestamps keep rising across calls. With the 1000000
            // clock rate set in SetUp, 40000 per frame is 40 ms, which matches 25 frames per
            // second.
            packet.pts = static_cast<int64_t>(fed++) * 40000;
            packet.flags = MPACKET_FLAG_KEY;
            camera->inputPacket(&packet);
            // receive gets 50 ms per frame, and an empty result means nothing arrived yet.
            transport_test::Bytes got = receive(50);
            if (!got.empty()) {
                return got;
            }
        }
        return {};
    }

    gbt::GbtMediaDevice* camera = nullptr;
    PlaySink playSink;
    /// The lock of an application that guards its channels, and a play sink that takes
    /// it: members, so that they outlast every call the kit makes until it closes.
    ApplicationLock applicationLock;
    GuardedPlaySink guardedSink{applicationLock};
    int fed = 0;
};

TEST_F(LiveInviteTest, OffersTheDeviceCannotServeAreRefusedAndLeaveNothingBehind) {
    gbt::GbtMediaDevice* offline = addChannel(1, kChannel2);
    ASSERT_NE(nullptr, offline);
    offline->setOnline(false);
    // Each case starts from the default offer with exactly one edit, so the status it gets comes
    // from that edit alone.
    const auto change = [](auto edit) {
        Offer offer;
        edit(offer);
        return offer.text();
    };
    const struct {
        const char* name;
        std::string user;
        std::string sdp;
        const char* status;
    } cases[] = {
        {"no media", kChannel1, change([](Offer& o) { o.media.clear(); }), "400"},
        {"no known video format", kChannel1, change([](Offer& o) {
             o.payloads = "100";
             o.rtpmaps = "a=rtpmap:100 VP8/90000\r\n";
         }),
         "400"},
        {"audio the device would have to send", kChannel1, change([](Offer& o) {
             o.media = "audio";
             o.payloads = "8";
             o.rtpmaps = "a=rtpmap:8 PCMA/8000\r\n";
         }),
         "400"},
        {"unknown device", "34020000001320000099", Offer().text(), "404"},
        {"own ID while there are two channels", kDeviceId, Offer().text(), "404"},
        {"offline channel", kChannel2, Offer().text(), "406"},
        {"video without PS", kChannel1, change([](Offer& o) {
             o.payloads = "98";
             o.rtpmaps = "a=rtpmap:98 H264/90000\r\n";
         }),
         "488"},
        {"no address", kChannel1, change([](Offer& o) { o.address.clear(); }), "488"},
        {"port 0 over UDP", kChannel1, change([](Offer& o) { o.port = 0; }), "488"},
        {"port 0 where the device connects", kChannel1, change([](Offer& o) {
             o.port = 0;
             o.protocol = "TCP/RTP/AVP";
             o.setup = "passive";
         }),
         "488"},
        // Ports beyond 16 bits would wrap to one the platform never named.
        {"port above 65535 over UDP", kChannel1, change([](Offer& o) { o.port = 113486; }), "488"},
        {"port 65536 where the device connects", kChannel1, change([](Offer& o) {
             o.port = 65536;
             o.protocol = "TCP/RTP/AVP";
             o.setup = "passive";
         }),
         "488"},
        {"port above 65535 where the device listens", kChannel1, change([](Offer& o) {
             o.port = 113486;
             o.protocol = "TCP/RTP/AVP";
             o.setup = "active";
         }),
         "488"},
        {"negative port", kChannel1, change([](Offer& o) { o.port = -5; }), "488"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct Call-ID per case keeps every INVITE a new dialog rather than a retransmission
        // of the last.
        const std::string answer = invite(std::string("refused-") + c.name, c.sdp, c.user);
        // The first eleven characters are "SIP/2.0 " (8) plus the three-digit status, so the
        // reason phrase does not matter.
        EXPECT_EQ(std::string("SIP/2.0 ") + c.status, firstLine(answer).substr(0, 11));
        EXPECT_TRUE(body(answer).empty());
    }
    // After the loop, no refused offer may have reached the application's play listener.
    drain();
    EXPECT_TRUE(playSink.calls().empty());
    EXPECT_EQ(1, log.count("no such device. 34020000001320000099\n"));
    EXPECT_EQ(1, log.countAt(3, std::string("device is offline. ") + kChannel2 + "\n"))
        << "the refusal names the channel and why";
}

TEST_F(LiveInviteTest, TheAnswerIsStrictSdpThatSendsPsWithTheOfferedSsrcAndRoles) {
    const struct {
        const char* name;
        std::function<void(Offer&)> edit;
        std::vector<std::string> media;  ///< the answer's lines from m= to y=
    } cases[] = {
        {"PS listed after H264 is still chosen",
         [](Offer& o) {
             o.payloads = "98 96";
             o.rtpmaps = "a=rtpmap:98 H264/90000\r\na=rtpmap:96 PS/90000\r\n";
         },
         {"m=video # RTP/AVP 96", "a=sendonly", "a=rtpmap:96 PS/90000", "y=0100000001"}},
        {"a ten-digit playback SSRC comes back unchanged",
         [](Offer& o) { o.ssrc = "1100000042"; },
         {"m=video # RTP/AVP 96", "a=sendonly", "a=rtpmap:96 PS/90000", "y=1100000042"}},
        {"no y= gives no y=",
         [](Offer& o) { o.ssrc.clear(); },
         {"m=video # RTP/AVP 96", "a=sendonly", "a=rtpmap:96 PS/90000"}},
        {"a sendrecv offer still gets sendonly",
         [](Offer& o) { o.direction = "sendrecv"; },
         {"m=video # RTP/AVP 96", "a=sendonly", "a=rtpmap:96 PS/90000", "y=0100000001"}},
        {"the platform listens, the device connects",
         [](Offer& o) {
             o.protocol = "TCP/RTP/AVP";
             o.setup = "passive";
         },
         {"m=video # TCP/RTP/AVP 96", "a=setup:active", "a=connection:new", "a=sendonly",
          "a=rtpmap:96 PS/90000", "y=0100000001"}},
        {"the platform connects, the device listens (port 0 offered)",
         [](Offer& o) {
             o.protocol = "TCP/RTP/AVP";
             o.setup = "active";
             o.port = 0;
         },
         {"m=video # TCP/RTP/AVP 96", "a=setup:passive", "a=connection:new", "a=sendonly",
          "a=rtpmap:96 PS/90000", "y=0100000001"}},
        {"actpass is repeated",
         [](Offer& o) {
             o.protocol = "RTP/AVP/TCP";
             o.setup = "actpass";
         },
         {"m=video # RTP/AVP/TCP 96", "a=setup:actpass", "a=connection:new", "a=sendonly",
          "a=rtpmap:96 PS/90000", "y=0100000001"}},
    };
    // Each answer's own port replaces the # placeholders, since the port comes from the pool and
    // varies per call.
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offer offer;
        c.edit(offer);
        const std::string answer = invite("answer-" + std::to_string(++call), offer.text());
        ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
        const std::string sdp = body(answer);
        const int port = answerPort(sdp);
        EXPECT_GT(port, 0);
        std::vector<std::string> expected = {
            "v=0", "o=" + std::string(kChannel1) + " 0 0 IN IP4 127.0.0.1", "s=Play",
            "c=IN IP4 127.0.0.1", "t=0 0"};
        // line is a copy, so the replacement leaves the case table as it was for later iterations.
        for (std::string line : c.media) {
            const size_t hash = line.find('#');
            if (hash != std::string::npos) {
                line.replace(hash, 1, std::to_string(port));
            }
            expected.push_back(line);
        }
        // 640x480 has no size code; the frame rate and the bit rate (kbit/s) are known.
        expected.push_back("f=v/2//25/2/2000/a///");
        EXPECT_EQ(expected, sdpLines(sdp));
    }
}

TEST_F(LiveInviteTest, AnInviteOfTheOwnIdReachesTheOnlyChannel) {
    // With one channel the device ID stands for that channel, whereas the refusal test gets 404
    // for it with two channels.
    const std::string answer = invite("own-id", Offer().text(), kDeviceId);
    ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
    EXPECT_NE(std::string::npos, body(answer).find("o=" + std::string(kChannel1) + " "));
    EXPECT_EQ(std::vector<std::string>{"begin " + platformUri()}, playSink.waitFor(1));
}

// The application's reader thread holds its lock around setOnline while the SIP thread
// is inside onBeginPlay, waiting for that lock: setOnline must not wait for the listener.
TEST_F(LiveInviteTest, AStatusSetUnderTheApplicationsLockWhileItsPlayListenerWaitsForItCompletes) {
    // The steps must run in this order. The reader takes the lock, the INVITE runs in the
    // background, and the test waits until the SIP thread is at the gate. It opens the gate and
    // calls setOnline while still holding the lock, then releases it. If setOnline blocked on the
    // listener, it would return only after the listener gave up, and tookTheLock would be false.
    camera->setSink(&guardedSink);
    ASSERT_TRUE(applicationLock.lock());  // the reader's
    std::string answer;
    BackgroundCall platform([&] { answer = invite("guarded", Offer().text()); });
    ASSERT_TRUE(guardedSink.arrived.waitForWaiter());
    guardedSink.arrived.open();
    camera->setOnline(false);
    applicationLock.unlock();
    EXPECT_TRUE(guardedSink.tookTheLock()) << "the listener gave up: setOnline waited for it";
    EXPECT_TRUE(platform.waitReturned());
    // The answer is still 200 because the channel went offline only after the INVITE had been
    // accepted.
    EXPECT_EQ("SIP/2.0 200 OK", firstLine(answer));
    EXPECT_FALSE(camera->isOnline());
}

TEST_F(LiveInviteTest, UdpStreamRunsFromAckToByeWithTheOfferedSsrcAndEndsOnce) {
    rtp_test::UdpPeer receiver;
    ASSERT_GT(receiver.port, 0);
    Offer offer;
    // The receiver's port becomes the offer's port, so the stream arrives where the test listens.
    offer.port = receiver.port;
    offer.ssrc = "0100000123";
    const std::string answer = invite("udp", offer.text());
    ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
    const int port = answerPort(body(answer));
    EXPECT_EQ(std::vector<std::string>{"begin " + platformUri()}, playSink.waitFor(1));

    ack(answer);
    uint16_t fromPort = 0;
    const transport_test::Bytes packet =
        feedUntil([&](int timeoutMs) { return receiver.receive(timeoutMs, &fromPort); });
    int payloadType = 0;
    // The y= value "0100000123" is read as a decimal number and gives SSRC 100000123. The payload
    // type is the PS entry 96.
    EXPECT_EQ(100000123u, ssrcOf(packet, &payloadType));
    EXPECT_EQ(96, payloadType);
    // The packet comes from the port the answer advertised, so the device sends from the port it
    // named.
    EXPECT_EQ(port, fromPort);
    EXPECT_TRUE(processHoldsPort(Transport::kUdp, port));

    EXPECT_EQ("SIP/2.0 200 OK", firstLine(bye(answer)));
    drain();  // the agent has handled the BYE and the dialog's release
    EXPECT_EQ((std::vector<std::string>{"begin " + platformUri(), "end " + platformUri()}),
              playSink.waitFor(2));
    // After BYE the listener hears "end" exactly once and the RTP port is no longer bound by the
    // process.
    EXPECT_FALSE(processHoldsPort(Transport::kUdp, port));
}

// A platform that lost the device's registration knows none of its dialogs (it may
// have restarted): no stream outlives the registration.
TEST_F(LiveInviteTest, ALostRegistrationEndsTheLiveViewWithAByeStopsItsStreamAndFreesItsPort) {
    rtp_test::UdpPeer receiver;
    Offer offer;
    offer.port = receiver.port;
    const std::string answer = invite("lost", offer.text());
    ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
    const int port = answerPort(body(answer));
    ack(answer);
    ASSERT_FALSE(feedUntil([&](int timeoutMs) { return receiver.receive(timeoutMs); }).empty());

    // Losing the registration sends exactly one request, a BYE for the live dialog.
    const std::vector<std::string> sent = loseRegistration();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("BYE " + platformUri() + " SIP/2.0", sent[0]);
    EXPECT_EQ((std::vector<std::string>{"begin " + platformUri(), "end " + platformUri()}),
              playSink.waitFor(2));
    EXPECT_FALSE(processHoldsPort(Transport::kUdp, port));
    // Packets already in flight are drained first (at most 1000), so that the feeding below only
    // sees what was sent after the loss.
    for (int i = 0; i < 1000 && !receiver.receive(0).empty(); ++i) {
    }
    // Ten more frames give no packet, which shows the stream itself has stopped and not just the
    // dialog.
    EXPECT_TRUE(feedUntil([&](int timeoutMs) { return receiver.receive(timeoutMs); }, 10).empty());
}

// The device leaves its platform on the application's call (a new local address, or
// connect to another platform): that platform hears its sessions end before the
// un-REGISTER, and their ports go.
TEST_F(LiveInviteTest, LeavingThePlatformEndsItsSessionsBeforeTheUnregister) {
    sipua_test::UdpPeer second;
    GBT_ServerParam elsewhere = server();
    elsewhere.port = second.port();
    const struct {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"new local address", [&] { agent.setLocalAddress("127.0.0.1"); }},
        {"connect elsewhere", [&] { EXPECT_TRUE(agent.connect(&elsewhere)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the agent unregistered, so each later case registers again before
        // it opens a session.
        if (!agent.isRegistered()) {
            agent.registerNow();
            registerAgent();
        }
        const std::string callId = std::string("leave ") + c.name;
        const std::string answer = invite(callId, Offer().text());
        ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
        const int port = answerPort(body(answer));
        ack(answer);
        drain();

        c.leave();
        // The platform must hear the BYE for this call first, then the REGISTER with Expires 0,
        // and the session's port must be free by then.
        const std::string hangup = platform.receiveStarting("BYE ", kWaitMs);
        ASSERT_FALSE(hangup.empty());
        EXPECT_EQ(callId, header(hangup, "Call-ID"));
        EXPECT_EQ("0", header(platform.receiveStarting("REGISTER ", kWaitMs), "Expires"));
        EXPECT_FALSE(processHoldsPort(Transport::kUdp, port));
    }
    // Only the "connect elsewhere" case makes the agent register at the second peer.
    EXPECT_FALSE(second.receiveStarting("REGISTER ", kWaitMs).empty());
}

TEST_F(LiveInviteTest, BothTcpRolesCarryTheStreamFramedByLength) {
    for (const char* setup : {"passive", "active"}) {
        SCOPED_TRACE(setup);
        // A "passive" platform makes the device connect to the test's listener. An "active" one
        // makes the device listen on its answer port and the test connect there before ACK.
        const bool deviceConnects = std::strcmp(setup, "passive") == 0;
        transport_test::TcpListener listener;
        ASSERT_GT(listener.port, 0);
        Offer offer;
        offer.protocol = "TCP/RTP/AVP";
        offer.setup = setup;
        // When the device listens, the offered port is not used, so any placeholder value works.
        offer.port = deviceConnects ? listener.port : 9;
        const std::string answer = invite(std::string("tcp-") + setup, offer.text());
        ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
        const int port = answerPort(body(answer));
        comn::Socket connection;
        if (!deviceConnects) {
            connection = transport_test::connectTo(static_cast<uint16_t>(port));
            ASSERT_TRUE(connection.isOpen());
        }
        ack(answer);
        // Until a connection exists, each round accepts with the frame's wait and returns empty so
        // another frame is fed. After that it reads one length-prefixed frame.
        const transport_test::Bytes packet = feedUntil([&](int timeoutMs) {
            if (!connection.isOpen()) {
                connection = listener.accept(timeoutMs);
                return transport_test::Bytes();
            }
            return connection.waitReadable(timeoutMs) ? transport_test::readFrame(connection)
                                                      : transport_test::Bytes();
        });
        // The default y= "0100000001" gives SSRC 100000001 over both roles.
        EXPECT_EQ(100000001u, ssrcOf(packet));
        EXPECT_TRUE(processHoldsPort(Transport::kTcp, port));
        EXPECT_EQ("SIP/2.0 200 OK", firstLine(bye(answer)));
        drain();
        EXPECT_FALSE(processHoldsPort(Transport::kTcp, port));
        connection.close();
    }
}

TEST_F(LiveInviteTest, AReInviteIsAnsweredWithTheSameSdpAndKeepsTheStream) {
    rtp_test::UdpPeer receiver;
    Offer offer;
    offer.port = receiver.port;
    const std::string answer = invite("reinvite", offer.text());
    ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
    ack(answer);
    ASSERT_FALSE(feedUntil([&](int ms) { return receiver.receive(ms); }).empty());

    // The re-INVITE uses CSeq 2 in the same dialog and carries the same offer, so the same SDP
    // answer is expected.
    PlatformRequest again = inDialog("INVITE", answer, 2);
    again.extra = "Contact: <" + platformUri() + ">" + "\r\nContent-Type: application/sdp\r\n";
    again.content = offer.text();
    const std::string second = exchange(again);
    EXPECT_EQ("SIP/2.0 200 OK", firstLine(second));
    EXPECT_EQ(body(answer), body(second));
    ack(second);
    drain();
    // Still streaming: what arrives after the re-INVITE was sent after it.
    for (int i = 0; i < 1000 && !receiver.receive(0).empty(); ++i) {
    }
    // A fresh packet after the drain shows the stream survived. playSink still holds only "begin",
    // so the re-INVITE started no second play.
    EXPECT_FALSE(feedUntil([&](int ms) { return receiver.receive(ms); }).empty());
    EXPECT_EQ(std::vector<std::string>{"begin " + platformUri()}, playSink.calls());
}

// A CANCEL that crosses the 200 does not undo it; when no ACK follows, the device hangs
// up at the ACK time-out and the session goes with its port.
TEST_F(LiveInviteTest, AnAnswerNeverAcknowledgedEndsTheSessionAndFreesItsPort) {
    PlatformRequest request;
    request.method = "INVITE";
    request.callId = "no-ack";
    request.user = kChannel1;
    // A fixed branch lets the copied CANCEL match the INVITE transaction exactly.
    request.branch = "z9hG4bKnoack";
    request.extra = "Contact: <" + platformUri() + ">\r\nContent-Type: application/sdp\r\n";
    request.content = Offer().text();
    const std::string answer = exchange(request);
    ASSERT_EQ("SIP/2.0 200 OK", firstLine(answer));
    const int port = answerPort(body(answer));
    PlatformRequest cancel = request;
    cancel.method = "CANCEL";
    cancel.extra.clear();
    cancel.content.clear();
    // The CANCEL is answered, but the session and its port remain because the 200 had already been
    // sent.
    EXPECT_FALSE(exchange(cancel).empty());
    drain();
    EXPECT_TRUE(processHoldsPort(Transport::kUdp, port));

    // The fake clock is moved 33 s ahead and the SIP agent is interrupted, so it acts on the
    // elapsed time without a real wait.
    clock.advance(33000);
    agent.sipAgent().interrupt();
    const std::string hangup = platform.receiveStarting("BYE ", kWaitMs);
    ASSERT_FALSE(hangup.empty());
    // The platform answers the device's BYE so its transaction completes before the checks.
    platform.send(sipua_test::answer(hangup, 200, "OK", ""), agentPort);
    drain();
    EXPECT_EQ((std::vector<std::string>{"begin " + platformUri(), "end " + platformUri()}),
              playSink.waitFor(2));
    EXPECT_FALSE(processHoldsPort(Transport::kUdp, port));
}

TEST_F(LiveInviteTest, WithoutAFreePortTheInviteGets500AndNoSession) {
    // The pool's only port is taken by someone else.
    comn::Socket taken;
    const int port = testsupport::freePort(Transport::kUdp, 2);
    ASSERT_TRUE(taken.open(SOCK_DGRAM));
    ASSERT_EQ(0, taken.bind(comn::SockAddr("127.0.0.1", static_cast<uint16_t>(port))));
    // The pool is narrowed to the single port already bound above, so the device can allocate
    // none. The range is set back to 22000-30000 right after the INVITE, before any check.
    av::RtpPort::setRange(static_cast<uint16_t>(port), static_cast<uint16_t>(port));
    const std::string answer = invite("no-port", Offer().text());
    av::RtpPort::setRange(22000, 30000);
    EXPECT_EQ("SIP/2.0 500", firstLine(answer).substr(0, 11));
    drain();
    // The 500 comes before any session starts, so the play listener was never called.
    EXPECT_TRUE(playSink.calls().empty());
    taken.close();
}

}  // namespace
}  // namespace agent_test
