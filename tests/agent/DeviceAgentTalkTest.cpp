// Talk and voice broadcast through the device agent: the platform's talk INVITE and
// the device's own broadcast INVITE, the audio reaching the application's talk
// handler over UDP and TCP, and the order of its begin, data and end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../transport/TransportTestSupport.h"
#include "DeviceAgentTestSupport.h"
#include "RtpPort.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::firstLine;
using sipua_test::header;
using sipua_test::param;

// Drives talk and voice broadcast through the device agent, with the fixture's platform socket
// playing the SIP platform and a TalkRecorder set as channel 1's talk handler to record formats,
// audio bytes and the order of begin, data and end. SetUp gives channel 1 a talk sub-device and
// leaves channel 2 without one, and the refusal cases rely on that split. The helpers build SDP
// offers, send INVITEs and in-dialog requests, and pick the agent's final answer out of the
// traffic, answering the agent's own MESSAGEs 200 along the way. broadcast sends a Notify
// Broadcast and collects both its Result and the INVITE the device then sends. The audio is A-law
// RTP with a distinct pattern in each packet, so any loss or reordering shows when the heard bytes
// are compared with the sent ones.
constexpr const char* kSourceId = "34020000002000000009";
// Also the RTP timestamp step in alawPacket: each packet's timestamp is one packet's sample count
// past the previous one.
constexpr int kPacketBytes = 160;  ///< 20 ms of G.711 at 8000 Hz

/// One RTP packet of A-law (payload type 8) as a platform sends it.
transport_test::Bytes alawPacket(size_t index, const std::string& payload) {
    // Sequence number is index + 1 and timestamp 160 * index under one fixed SSRC, so packet 2
    // carries sequence 3 and timestamp 320.
    return transport_test::rtpDatagram(
        static_cast<uint16_t>(index + 1), static_cast<uint32_t>(kPacketBytes * index), 0x12345678,
        transport_test::Bytes(payload.begin(), payload.end()), 0x80, {}, false, 8);
}

/// count payloads of kPacketBytes, each a different byte pattern.
std::vector<std::string> payloads(int count) {
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        std::string payload(kPacketBytes, '\0');
        for (int j = 0; j < kPacketBytes; ++j) {
            // Packet i starts at byte i * 31, so packet 0 starts 0x00 and packet 1 starts 0x1f; no
            // two packets of a run look alike.
            payload[static_cast<size_t>(j)] = static_cast<char>((i * 31 + j) & 0xff);
        }
        all.push_back(payload);
    }
    return all;
}

// Concatenates the payloads in send order, which is the exact stream the recorder must hold once
// talk has ended.
std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

/// The value of the first SDP line starting with prefix ("m=audio "), "" when none.
std::string sdpLine(const std::string& sdp, const std::string& prefix) {
    // Starts at 0 when the SDP begins with prefix; otherwise finds the newline before the prefix.
    // "v=0\r\nm=audio 5 RTP/AVP 8\r\n" gives 4, the '\n'.
    size_t at = sdp.compare(0, prefix.size(), prefix) == 0 ? 0 : sdp.find("\n" + prefix);
    if (at == std::string::npos) {
        return {};
    }
    // Steps past that newline; in the example at becomes 5, the 'm'.
    at += at == 0 && sdp.compare(0, prefix.size(), prefix) == 0 ? 0 : 1;
    // The value ends before CRLF; when no CRLF follows, npos goes to substr and the rest of the
    // text is taken. "m=audio 40000 RTP/AVP 8\r\n" yields "40000 RTP/AVP 8".
    const size_t end = sdp.find("\r\n", at);
    return sdp.substr(at + prefix.size(),
                      end == std::string::npos ? end : end - at - prefix.size());
}

/// The port of the SDP's m=audio line, 0 when none.
int audioPort(const std::string& sdp) { return std::atoi(sdpLine(sdp, "m=audio ").c_str()); }

// Each test gets a fresh agent and platform from DeviceAgentFixture, plus the talk recorder below.
class DeviceAgentTalkTest : public DeviceAgentFixture {
protected:
    void SetUp() override {
        DeviceAgentFixture::SetUp();
        // Channel 1 with kTalk1 as its talk sub-device; an ASSERT failure here stops the test
        // before its body runs.
        gbt::GbtMediaDevice* talking = addChannel(1, kChannel1, kTalk1);
        ASSERT_NE(nullptr, talking);
        // Without this the agent has nowhere to deliver talk, and every recorder wait would time
        // out.
        talking->setTalkHandler(&talk);
        // Channel 2 has no talk sub-device, which the 406 case depends on.
        ASSERT_NE(nullptr, addChannel(2, kChannel2));
    }

    /// A platform's offer: s=name, c= 127.0.0.1, then the media lines as given.
    static std::string offer(const std::string& name, const std::string& media) {
        // Media is appended after t=, so it must end in CRLF and bring its own a= lines.
        return "v=0\r\no=" + std::string(kServerId) + " 0 0 IN IP4 127.0.0.1\r\ns=" + name +
               "\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
    }

    /// The platform's INVITE of user with sdp; the agent's final answer ("" after
    /// kWaitMs), with the MESSAGEs it sent meanwhile answered 200.
    std::string invite(const std::string& user, const std::string& sdp) {
        // The Subject names user as the receiver and the platform as the sender, both with stream
        // 0.
        PlatformRequest request;
        request.method = "INVITE";
        // counter increments give each INVITE its own Call-ID, so answers to earlier calls are not
        // mistaken for this one.
        request.callId = "talk" + std::to_string(++counter);
        request.user = user;
        request.extra = "Contact: <sip:" + std::string(kServerId) +
                        "@127.0.0.1:" + std::to_string(platform.port()) + ">\r\nSubject: " + user +
                        ":0," + kServerId + ":0\r\nContent-Type: Application/SDP\r\n";
        request.content = sdp;
        platform.send(platformRequestText(request, platform.port(), agentPort, ++counter),
                      agentPort);
        // Reads at most 50 messages. Gives "" when one read times out.
        for (int i = 0; i < 50; ++i) {
            std::string message = platform.receive(kWaitMs);
            if (message.empty()) {
                break;
            }
            // Only a final response of this call returns: provisional 1xx answers and responses of
            // other calls are passed over.
            if (header(message, "Call-ID") == request.callId &&
                message.compare(0, 9, "SIP/2.0 1") != 0) {
                return message;
            }
            // Whatever is not a response is a request of the agent; it gets 200 with To tag "plat"
            // before reading on.
            if (message.compare(0, 8, "SIP/2.0 ") != 0) {
                platform.send(sipua_test::answer(message, 200, "OK", "plat"), agentPort);
            }
        }
        return {};
    }

    /// A request of the platform inside the dialog that ok (our 200) confirmed.
    void inDialog(const std::string& method, const std::string& ok, int cseq) {
        // Call-ID and To tag from our 200 identify the dialog the agent created; the tests pass
        // CSeq 1 for ACK and 2 for BYE.
        PlatformRequest request;
        request.method = method;
        request.callId = header(ok, "Call-ID");
        request.toTag = param(header(ok, "To"), "tag");
        request.cseq = cseq;
        platform.send(platformRequestText(request, platform.port(), agentPort, ++counter),
                      agentPort);
    }

    /// The platform's BYE of the dialog of ok; true when the agent answered it 200.
    bool bye(const std::string& ok) {
        inDialog("BYE", ok, 2);
        // Checking the CSeq keeps a 200 to some other request from counting as the BYE's.
        std::string answer = platform.receiveStarting("SIP/2.0 200", kWaitMs);
        return header(answer, "CSeq") == "2 BYE";
    }

    /// Sends a Broadcast of kSourceId to target; out := the device's INVITE that
    /// follows (answered 100 only). The answer's Result.
    std::string broadcast(const std::string& target, std::string& inviteOut) {
        PlatformRequest message;
        message.method = "MESSAGE";
        message.callId = "broadcast" + std::to_string(++counter);
        message.extra = "Content-Type: Application/MANSCDP+xml\r\n";
        message.content = requestBody("Notify", "Broadcast", "",
                                      "<SourceID>" + std::string(kSourceId) +
                                          "</SourceID>\r\n<TargetID>" + target + "</TargetID>\r\n");
        platform.send(platformRequestText(message, platform.port(), agentPort, ++counter),
                      agentPort);
        std::string result;
        // Runs until both the Result and the INVITE are in, a read times out or 50 messages pass;
        // the 200 to the Broadcast itself matches neither branch.
        for (int i = 0; i < 50 && (result.empty() || inviteOut.empty()); ++i) {
            std::string received = platform.receive(kWaitMs);
            if (received.empty()) {
                break;
            }
            if (received.compare(0, 7, "INVITE ") == 0) {
                // The INVITE is kept but not answered; the caller decides the outcome through
                // answerInvite.
                inviteOut = received;
            } else if (received.compare(0, 8, "MESSAGE ") == 0) {
                platform.send(sipua_test::answer(received, 200, "OK", "plat"), agentPort);
                // The Broadcast's Result comes back in a MESSAGE of the agent; it is answered 200
                // before its body is parsed.
                result = readAnswer(body(received)).result;
            }
        }
        return result;
    }

    /// Answers the device's INVITE with status, a Contact and, when not empty, sdp.
    void answerInvite(const std::string& request, int status, const std::string& sdp) {
        std::string extra = "Contact: <sip:" + std::string(kSourceId) +
                            "@127.0.0.1:" + std::to_string(platform.port()) + ">\r\n";
        if (!sdp.empty()) {
            extra += "Content-Type: Application/SDP\r\n";
        }
        // Tag "src" becomes the source's dialog tag, which the hand-built BYE of the answered
        // broadcast repeats.
        platform.send(sipua_test::answer(request, status, status < 300 ? "OK" : "Busy Here", "src",
                                         extra, sdp),
                      agentPort);
    }

    /// The next request of the agent whose first line starts with method.
    std::string receiveRequest(const std::string& method) {
        // The trailing space keeps a method name from matching a longer one that shares its start.
        return platform.receiveStarting(method + " ", kWaitMs);
    }

    // Shared by every case of a test, so counts and byte sizes accumulate across loop passes.
    TalkRecorder talk;
};

// ---- talk ---------------------------------------------------------------------------

TEST_F(DeviceAgentTalkTest, TalkOffersAreAnsweredWithTheirG711AudioOrRefused) {
    const std::string pcma = "a=rtpmap:8 PCMA/8000\r\n";
    const std::string pcmu = "a=rtpmap:0 PCMU/8000\r\n";
    // With both laws offered the answer names only A-law, so A-law wins whatever the offer's
    // order.
    const struct {
        const char* name;
        std::string user;
        std::string sdp;
        int status;
        int codec;  ///< what onBeginTalk hears
        const char* media;
        const char* rtpmap;
    } cases[] = {
        {"mu-law only", kChannel1,
         offer("Talk", "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n" + pcmu), 200, MCODEC_PCMU,
         "RTP/AVP 0", "0 PCMU/8000"},
        {"both laws: A-law first", kChannel1,
         offer("Talk", "m=audio 40000 RTP/AVP 0 8\r\na=sendrecv\r\n" + pcmu + pcma), 200,
         MCODEC_PCMA, "RTP/AVP 8", "8 PCMA/8000"},
        {"talk with a video line too", kChannel1,
         offer("Talk",
               "m=video 40002 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n"
               "m=audio 40000 RTP/AVP 8\r\na=sendrecv\r\n" +
                   pcma),
         200, MCODEC_PCMA, "RTP/AVP 8", "8 PCMA/8000"},
        {"play without video", kChannel1,
         offer("Play", "m=audio 40000 RTP/AVP 8\r\na=sendonly\r\n" + pcma), 200, MCODEC_PCMA,
         "RTP/AVP 8", "8 PCMA/8000"},
        {"program stream audio", kChannel1,
         offer("Talk", "m=audio 40000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n"), 400, 0, "", ""},
        {"channel without talk", kChannel2, offer("Talk", "m=audio 40000 RTP/AVP 8\r\n" + pcma),
         406, 0, "", ""},
        {"the talk sub-device's ID", kTalk1, offer("Talk", "m=audio 40000 RTP/AVP 8\r\n" + pcma),
         404, 0, "", ""},
        {"port above 65535", kChannel1, offer("Talk", "m=audio 113486 RTP/AVP 8\r\n" + pcma), 488,
         0, "", ""},
    };
    // Counts accepted calls; four of the cases answer 200, so begun ends at 4.
    int begun = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = invite(c.user, c.sdp);
        // The first 11 characters hold "SIP/2.0" and the three-digit status.
        ASSERT_EQ("SIP/2.0 " + std::to_string(c.status), answer.substr(0, 11));
        if (c.status != 200) {
            continue;
        }
        const std::string sdp = body(answer);
        // Drops the port, the text up to the first space, leaving the profile and the single
        // chosen payload type.
        EXPECT_EQ(c.media, sdpLine(sdp, "m=audio ").substr(sdpLine(sdp, "m=audio ").find(' ') + 1));
        EXPECT_GT(audioPort(sdp), 0);
        // The device only receives talk, even when the offer says sendrecv or sendonly.
        EXPECT_NE(std::string::npos, sdp.find("\r\na=recvonly\r\n"));
        EXPECT_EQ(c.rtpmap, sdpLine(sdp, "a=rtpmap:"));
        // The origin names the channel, not its talk sub-device.
        EXPECT_EQ(std::string(kChannel1) + " 0 0 IN IP4 127.0.0.1", sdpLine(sdp, "o="));
        // The application hears the begin right after the answer has gone out.
        ASSERT_TRUE(talk.waitForBegins(static_cast<size_t>(++begun)));
        ASSERT_EQ(static_cast<size_t>(begun), talk.formats().size());
        EXPECT_EQ(c.codec, talk.formats().back().codec);
        EXPECT_EQ(1, talk.formats().back().channels);
        EXPECT_EQ(8000, talk.formats().back().sampleRate);
        EXPECT_TRUE(bye(answer));
        // Waiting for the end before the next case keeps begins and formats in step with begun.
        EXPECT_TRUE(talk.waitForEnd());
    }
    EXPECT_EQ(4, begun);
}

TEST_F(DeviceAgentTalkTest, TalkAudioOverUdpReachesTheApplicationWholeAndTheEndComesLast) {
    // The offered audio port is the platform's own socket; y= carries the platform's SSRC, which
    // the answer must echo.
    const std::string answer =
        invite(kChannel1, offer("Talk", "m=audio " + std::to_string(platform.port()) +
                                            " RTP/AVP 8\r\na=sendrecv\r\na=rtpmap:8 PCMA/8000\r\n"
                                            "y=0100000001\r\n"));
    ASSERT_EQ("SIP/2.0 200", answer.substr(0, 11));
    EXPECT_EQ("0100000001", sdpLine(body(answer), "y="));
    // ACK confirms the dialog before audio flows.
    inDialog("ACK", answer, 1);
    const int port = audioPort(body(answer));
    ASSERT_GT(port, 0);
    const std::vector<std::string> units = payloads(20);
    transport_test::UdpPeer rtp;
    for (size_t i = 0; i < units.size(); ++i) {
        rtp.sendTo(alawPacket(i, units[i]), static_cast<uint16_t>(port));
    }
    // Every unit but the last is out once the last packet has been read.
    ASSERT_TRUE(talk.waitForBytes(kPacketBytes * (units.size() - 1))) << talk.bytes().size();
    // The last unit has not been required yet; it must show up by the time the end is heard.
    ASSERT_TRUE(bye(answer));
    ASSERT_TRUE(talk.waitForEnd());
    // All 20 units, the last included, in send order.
    EXPECT_TRUE(joined(units) == talk.bytes()) << talk.bytes().size() << " bytes heard";
    // The recorder must log begin, then data, then end: data never before begin or after end.
    EXPECT_EQ("begin data end", talk.events());
}

TEST_F(DeviceAgentTalkTest, ALostRegistrationEndsTalkWithAByeAndTheApplicationHearsTheEnd) {
    const std::string answer = invite(
        kChannel1, offer("Talk", "m=audio " + std::to_string(platform.port()) +
                                     " RTP/AVP 8\r\na=sendrecv\r\na=rtpmap:8 PCMA/8000\r\n"));
    ASSERT_EQ("SIP/2.0 200", answer.substr(0, 11));
    inDialog("ACK", answer, 1);
    drain();  // the dialog is confirmed: its end is a BYE at once
    const int port = audioPort(body(answer));
    ASSERT_TRUE(talk.waitForBegins(1));

    // loseRegistration returns what the agent sent when its registration went; only one message is
    // expected, and it must be a BYE of this dialog.
    const std::vector<std::string> sent = loseRegistration();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].find("BYE ")) << sent[0];
    ASSERT_TRUE(talk.waitForEnd());
    EXPECT_EQ("begin end", talk.events());
    // Ending talk also released the RTP port the answer named.
    EXPECT_FALSE(testsupport::processHoldsPort(testsupport::Transport::kUdp, port));
}

TEST_F(DeviceAgentTalkTest, TalkOverTcpTakesTheAudioMediasOwnSetup) {
    const struct {
        const char* offered;
        const char* answered;
        bool deviceListens;
    } cases[] = {{"active", "passive", true}, {"passive", "active", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        transport_test::TcpListener listener;
        // When the device listens, the test does not use the offered port; it connects to the port
        // in the answer.
        const int peerPort = c.deviceListens ? 9 : listener.port;
        const std::string answer =
            invite(kChannel1, offer("Talk", "m=audio " + std::to_string(peerPort) +
                                                " TCP/RTP/AVP 8\r\na=setup:" + c.offered +
                                                "\r\na=connection:new\r\na=sendrecv\r\n"
                                                "a=rtpmap:8 PCMA/8000\r\nf=v/////a/1/8/1\r\n"));
        ASSERT_EQ("SIP/2.0 200", answer.substr(0, 11));
        // The TCP attributes follow the medium they describe.
        const std::string sdp = body(answer);
        // Rebuilds the whole m=audio line so the check below finds setup and connection directly
        // under it, not elsewhere in the SDP.
        const std::string media = "m=audio " + sdpLine(sdp, "m=audio ") + "\r\n";
        EXPECT_NE(std::string::npos,
                  sdp.find(media + "a=setup:" + c.answered + "\r\na=connection:new\r\n"))
            << sdp;
        inDialog("ACK", answer, 1);
        // The recorder still holds the first case's audio, so the second case measures from this
        // offset.
        const size_t before = talk.bytes().size();
        comn::Socket connection =
            c.deviceListens
                ? transport_test::connectTo(static_cast<uint16_t>(audioPort(body(answer))))
                : listener.accept();
        ASSERT_TRUE(connection.isOpen());
        const std::vector<std::string> units = payloads(3);
        for (size_t i = 0; i < units.size(); ++i) {
            // Each RTP packet is framed for the TCP stream; a short send fails the assertion at
            // once.
            const transport_test::Bytes framed = transport_test::frame(alawPacket(i, units[i]));
            ASSERT_EQ(static_cast<int>(framed.size()),
                      connection.send(framed.data(), static_cast<int>(framed.size()), 0));
        }
        // As over UDP, two of three units are required before BYE and the third only after the
        // end.
        ASSERT_TRUE(talk.waitForBytes(before + 2 * kPacketBytes));
        ASSERT_TRUE(bye(answer));
        ASSERT_TRUE(talk.waitForEnd());
        EXPECT_TRUE(joined(units) == talk.bytes().substr(before))
            << talk.bytes().size() - before << " bytes heard";
    }
}

// ---- voice broadcast -------------------------------------------------------------------

TEST_F(DeviceAgentTalkTest, ABroadcastInvitesItsSourceForTheChannelNamedByEitherId) {
    // The agent must take either the channel's ID or its talk sub-device's ID as the target.
    for (const char* target : {kChannel1, kTalk1}) {
        SCOPED_TRACE(target);
        std::string request;
        EXPECT_EQ("OK", broadcast(target, request));
        ASSERT_FALSE(request.empty());
        EXPECT_EQ("INVITE sip:" + std::string(kSourceId) +
                      "@127.0.0.1:" + std::to_string(platform.port()) + " SIP/2.0",
                  firstLine(request));
        EXPECT_NE(std::string::npos, header(request, "From").find(kDeviceId));
        const std::string sdp = body(request);
        // The device's SSRC in y= is ten characters, and it reappears in the Subject.
        const std::string ssrc = sdpLine(sdp, "y=");
        EXPECT_EQ(10u, ssrc.size());
        // The source sends the stream of our SSRC; the receiver is the channel itself.
        EXPECT_EQ(std::string(kSourceId) + ":" + ssrc + "," + kChannel1 + ":0",
                  header(request, "Subject"));
        // The origin, unlike the Subject, keeps the ID the Broadcast named.
        EXPECT_EQ(std::string(target) + " 0 0 IN IP4 127.0.0.1", sdpLine(sdp, "o="));
        EXPECT_EQ("IN IP4 127.0.0.1", sdpLine(sdp, "c="));
        EXPECT_EQ("RTP/AVP 8",
                  sdpLine(sdp, "m=audio ").substr(sdpLine(sdp, "m=audio ").find(' ') + 1));
        EXPECT_GT(audioPort(sdp), 0);
        EXPECT_EQ("8 PCMA/8000", sdpLine(sdp, "a=rtpmap:"));
        EXPECT_NE(std::string::npos, sdp.find("\r\na=recvonly\r\n"));
        // Refused: the application hears nothing of it.
        answerInvite(request, 486, "");
        EXPECT_FALSE(receiveRequest("ACK").empty());
    }
    drain();
    // After the refusals, drain clears what is left; a refused broadcast never reaches begin.
    EXPECT_EQ("", talk.events());
}

TEST_F(DeviceAgentTalkTest, AnAnsweredBroadcastStartsTalkAcksAndDeliversAudioUntilBye) {
    // The broadcast is talk whatever the session name its offer carries.
    agent.setSessionName(2, "Playback");
    std::string request;
    ASSERT_EQ("OK", broadcast(kTalk1, request));
    ASSERT_FALSE(request.empty());
    // The device's offer carries the session name set above, yet the answered call still starts
    // talk.
    EXPECT_EQ("Playback", sdpLine(body(request), "s="));
    const int port = audioPort(body(request));
    transport_test::UdpPeer rtp;
    // The source's answer names the UdpPeer's port as where its audio comes from.
    answerInvite(request, 200,
                 "v=0\r\no=" + std::string(kSourceId) +
                     " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio " +
                     std::to_string(rtp.port) +
                     " RTP/AVP 8\r\na=sendonly\r\na=rtpmap:8 PCMA/8000\r\n");
    const std::string ack = receiveRequest("ACK");
    ASSERT_FALSE(ack.empty());
    // The format is already recorded when the ACK arrives, so begin came no later than the ACK.
    ASSERT_EQ(1u, talk.formats().size());
    EXPECT_EQ(MCODEC_PCMA, talk.formats()[0].codec);

    const std::vector<std::string> units = payloads(10);
    for (size_t i = 0; i < units.size(); ++i) {
        rtp.sendTo(alawPacket(i, units[i]), static_cast<uint16_t>(port));
    }
    ASSERT_TRUE(talk.waitForBytes(kPacketBytes * (units.size() - 1))) << talk.bytes().size();
    // The source ends the dialog: From and To as in the device's INVITE, swapped.
    std::string byeRequest = "BYE sip:" + std::string(kDeviceId) +
                             "@127.0.0.1:" + std::to_string(agentPort) + " SIP/2.0\r\n";
    byeRequest += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platform.port()) +
                  ";rport;branch=z9hG4bKbye1\r\n";
    byeRequest += "From: " + header(request, "To") + ";tag=src\r\n";
    byeRequest += "To: " + header(request, "From") + "\r\n";
    byeRequest += "Call-ID: " + header(request, "Call-ID") + "\r\n";
    byeRequest += "CSeq: 1 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    platform.send(byeRequest, agentPort);
    // The agent's 200 to the BYE must carry CSeq 1 BYE.
    EXPECT_EQ("1 BYE", header(platform.receiveStarting("SIP/2.0 200", kWaitMs), "CSeq"));
    ASSERT_TRUE(talk.waitForEnd());
    EXPECT_TRUE(joined(units) == talk.bytes()) << talk.bytes().size() << " bytes heard";
    EXPECT_EQ("begin data end", talk.events());
}

TEST_F(DeviceAgentTalkTest, AnAnswerWithoutUsableAudioIsAcknowledgedAndEndedWithoutTalk) {
    const char* const media[] = {
        "m=video 40000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n",
        // A port beyond 16 bits would wrap to one the source never named.
        "m=audio 113486 RTP/AVP 8\r\na=sendonly\r\na=rtpmap:8 PCMA/8000\r\n",
    };
    for (const char* line : media) {
        SCOPED_TRACE(line);
        std::string request;
        ASSERT_EQ("OK", broadcast(kChannel1, request));
        ASSERT_FALSE(request.empty());
        answerInvite(request, 200,
                     "v=0\r\no=" + std::string(kSourceId) +
                         " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                         line);
        const std::string ack = receiveRequest("ACK");
        // The agent ends the call it cannot use with its own BYE after acknowledging the 200.
        const std::string byeRequest = receiveRequest("BYE");
        EXPECT_EQ(header(request, "Call-ID"), header(ack, "Call-ID"));
        EXPECT_EQ(header(request, "Call-ID"), header(byeRequest, "Call-ID"));
        // Answering the BYE lets the agent close the dialog; drain then picks up anything still
        // queued.
        platform.send(sipua_test::answer(byeRequest, 200, "OK", ""), agentPort);
        drain();
        EXPECT_EQ("", talk.events());
    }
}

TEST_F(DeviceAgentTalkTest, ABroadcastWithoutAFreePortEndsCleanly) {
    // Every port of a two-port range is taken: the receiving channel cannot open.
    const int first = testsupport::freePort(testsupport::Transport::kUdp, 4);
    ASSERT_GT(first, 0);
    std::vector<int> taken;
    for (int port = first; port < first + 4; ++port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        taken.push_back(fd);
    }
    // Points the agent's RTP ports at the bound range.
    agent.setRtpPortRange(static_cast<uint16_t>(first), static_cast<uint16_t>(first + 2));
    std::vector<std::string> lines;
    PlatformRequest message;
    message.method = "MESSAGE";
    message.callId = "broadcast-no-port";
    message.extra = "Content-Type: Application/MANSCDP+xml\r\n";
    message.content = requestBody("Notify", "Broadcast", "",
                                  "<SourceID>" + std::string(kSourceId) +
                                      "</SourceID>\r\n<TargetID>" + kChannel1 + "</TargetID>\r\n");
    platform.send(platformRequestText(message, platform.port(), agentPort, ++counter), agentPort);
    // The Broadcast MESSAGE itself still gets 200 OK.
    EXPECT_EQ("SIP/2.0 200 OK", firstLine(platform.receiveStarting("SIP/2.0 ", kWaitMs)));
    // drain returns what the agent sent afterwards: only the MESSAGE carrying the Broadcast's
    // answer, and no INVITE.
    std::vector<Answer> answers = drain(&lines);
    // Range and sockets are restored before the assertions, so a failing ASSERT cannot skip the
    // cleanup.
    agent.setRtpPortRange(22000, 30000);
    for (int fd : taken) {
        close(fd);
    }
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(0u, lines[0].find("MESSAGE "));
    EXPECT_EQ("", talk.events());
}

}  // namespace
}  // namespace agent_test
