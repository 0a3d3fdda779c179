/*
 * Runs a table of hand-written SIP requests through one parameterised gtest test against the stack
 * that StackFixture sets up. Some requests are odd but valid, others broken. In each run, every %P
 * in a case's text becomes the peer socket's port and the text is sent over UDP. The test then
 * checks that a kMessageNew event appears only for cases marked reported. For the rest, any reply
 * that comes back must carry the expected status. Each run ends with a plain OPTIONS that must
 * still be reported, so a case that wedges or crashes the stack fails.
 */
#include <gtest/gtest.h>

#include "StackFixture.h"

namespace sipua_test {
namespace {

// Messages in the manner of RFC 4475: odd but valid ones must be taken, broken ones
// dropped or answered 400 -- and none may bring the stack down.
struct TortureCase {
    // Becomes the test's name suffix through the generator in INSTANTIATE_TEST_SUITE_P, so it must
    // be unique within kCases and hold only letters, digits and underscores.
    const char* name;
    const char* text;  ///< %P is replaced by the peer's port
    bool reported;     ///< taken as a new request
    int refusal = 400;  ///< the status of the answer to one not taken, when it gets one
};

// The first three cases must be reported and the other ten must not. UnknownMethod alone expects a
// 405 instead of the default 400 when it is answered. Each broken case differs from a valid
// request in one respect, for example ContentLengthBeyondTheDatagram declares 99999 bytes but
// carries only the five of "short".
const TortureCase kCases[] = {
    {"FoldedHeadersAndOddWhitespace",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via  :  SIP/2.0/UDP   127.0.0.1:%P ;rport ; branch=z9hG4bKws1\r\n"
     "From: <sip:peer@127.0.0.1>\r\n   ;tag=ws1\r\n"
     "To:\t<sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: ws1@peer\r\nCSeq:   1   OPTIONS\r\nMax-Forwards: 70\r\n"
     "Content-Length: 0\r\n\r\n",
     true},
    {"CompactHeaderForms",
     "MESSAGE sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "v: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKcf1\r\n"
     "f: <sip:peer@127.0.0.1>;tag=cf1\r\nt: <sip:34020000001320000001@127.0.0.1>\r\n"
     "i: cf1@peer\r\nCSeq: 1 MESSAGE\r\nc: text/plain\r\nl: 2\r\n\r\nhi",
     true},
    {"UnknownHeaders",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKuh1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=uh1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: uh1@peer\r\nCSeq: 1 OPTIONS\r\nX-Strange: =;;,,\"\"\r\n"
     "Content-Length: 0\r\n\r\n",
     true},
    {"UnknownMethod",
     "NEWMETHOD sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKum1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=um1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: um1@peer\r\nCSeq: 1 NEWMETHOD\r\nX-Strange: =;;,,\"\"\r\n"
     "Content-Length: 0\r\n\r\n",
     false, 405},
    {"MethodDiffersFromCSeq",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKmm1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=mm1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: mm1@peer\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
     false},
    {"MissingTo",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKmt1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=mt1\r\n"
     "Call-ID: mt1@peer\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     false},
    {"MissingVia",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "From: <sip:peer@127.0.0.1>;tag=mv1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: mv1@peer\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     false},
    {"NegativeContentLength",
     "MESSAGE sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKnl1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=nl1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: nl1@peer\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
     "Content-Length: -999\r\n\r\nbody",
     false},
    {"ContentLengthBeyondTheDatagram",
     "MESSAGE sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKcl1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=cl1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: cl1@peer\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
     "Content-Length: 99999\r\n\r\nshort",
     false},
    {"CSeqBeyondThirtyTwoBits",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKsc1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=sc1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: sc1@peer\r\nCSeq: 36893488147419103232 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     false},
    {"UnbalancedQuotesInDisplayName",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKqb1\r\n"
     "From: \"Bob <sip:peer@127.0.0.1>;tag=qb1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: qb1@peer\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     false},
    {"SpacesInsideTheRequestUri",
     "OPTIONS sip:3402 0000 0013@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKsu1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=su1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: su1@peer\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
     false},
    {"NoBlankLineAfterTheHeaders",
     "OPTIONS sip:34020000001320000001@127.0.0.1 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 127.0.0.1:%P;rport;branch=z9hG4bKnb1\r\n"
     "From: <sip:peer@127.0.0.1>;tag=nb1\r\nTo: <sip:34020000001320000001@127.0.0.1>\r\n"
     "Call-ID: nb1@peer\r\nCSeq: 1 OPTIONS",
     false},
};

// gtest builds a new fixture object for every case, so the stack and peer are set up afresh for
// each.
class TortureTest : public StackFixture, public ::testing::WithParamInterface<TortureCase> {};

TEST_P(TortureTest, OddMessagesAreTakenAndBrokenOnesRefusedWithoutHarm) {
    std::string text = GetParam().text;
    size_t pos;
    // Replaces every %P, not only the first. The port is all digits, so a replacement can never
    // form a new %P and the loop always ends. A case without %P, such as MissingVia, goes out
    // unchanged.
    while ((pos = text.find("%P")) != std::string::npos) {
        text.replace(pos, 2, std::to_string(peer.port()));
    }
    peer.send(text, port);
    // A message that should be taken gets 3000 ms to surface, while an expected silence is judged
    // after 300 ms, which keeps the ten refused cases from stretching the run.
    sipua::EventPtr event = waitFor(sipua::kMessageNew, GetParam().reported ? 3000 : 300);
    EXPECT_EQ(GetParam().reported, event != nullptr);
    std::string reply = peer.receive(200);
    // A refused message may also be dropped silently, so no reply at all passes. A reply that does
    // come must start with the status: 11 characters cover "SIP/2.0", a space and three digits,
    // e.g. "SIP/2.0 405" for UnknownMethod. Replies to taken messages are not checked.
    if (!GetParam().reported && !reply.empty()) {
        EXPECT_EQ("SIP/2.0 " + std::to_string(GetParam().refusal), reply.substr(0, 11));
    }

    // The stack still serves the next request.
    peer.send(request("OPTIONS", "after@peer", "a", "", 1), port);
    EXPECT_NE(nullptr, waitFor(sipua::kMessageNew));
}

// Each TortureCase runs as its own test named by its name field, e.g.
// Rfc4475Style/TortureTest.OddMessagesAreTakenAndBrokenOnesRefusedWithoutHarm/MissingVia.
INSTANTIATE_TEST_SUITE_P(Rfc4475Style, TortureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TortureCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace sipua_test
