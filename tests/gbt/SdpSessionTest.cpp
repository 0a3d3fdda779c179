// The session-description model: what the parser reads from the offers of the
// field and from odd texts, and what the printer writes.

#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformOffers.h"
#include "SdpDirection.h"
#include "SdpSession.h"
#include "SdpText.h"
#include "SdpTokenizer.h"

namespace {

using platform_offers::sdpText;

// Records a test failure if parse reports false, then returns the model so each case can inspect
// it by value.
SdpSession parsed(const std::string& text) {
    SdpSession sdp;
    EXPECT_TRUE(sdp.parse(text));
    return sdp;
}

std::vector<int> payloadTypes(const SdpMedia& media) { return media.payloadTypes; }

// Checks every field that a parse of unusable text must leave at its default value. `what` labels
// each failure so the input that failed is shown.
void expectEmpty(const SdpSession& sdp, const std::string& what) {
    EXPECT_EQ(sdp.version, 0) << what;
    EXPECT_EQ(sdp.getMediaCount(), 0) << what;
    EXPECT_TRUE(sdp.attributes.empty()) << what;
    EXPECT_EQ(sdp.name, "") << what;
    EXPECT_EQ(sdp.uri, "") << what;
    EXPECT_EQ(sdp.connection.address, "") << what;
    EXPECT_EQ(sdp.startTime, 0) << what;
    EXPECT_EQ(sdp.stopTime, 0) << what;
}

// One row per platform offer: the expected session name, the single media's type, port, protocol
// and payload types, and the setup, direction, y= and f= values read back.
struct OfferCase {
    const char* what;
    std::string text;
    const char* name;
    const char* mediaType;
    int port;
    const char* protocol;
    std::vector<int> payloadTypes;
    const char* setup;  // "" when the offer has none
    int direction;
    const char* ssrc;
    const char* feature;  // "" when the offer has none
};

TEST(SdpParse, ReadsTheOffersOfTheField) {
    const std::vector<OfferCase> cases = {
        {"live UDP",
         platform_offers::liveUdp(),
         "Play",
         "video",
         30000,
         "RTP/AVP",
         {96, 97, 98, 99},
         "",
         1,
         "0100000001",
         ""},
        {"live TCP passive",
         platform_offers::liveTcpPassive(),
         "Play",
         "video",
         30000,
         "TCP/RTP/AVP",
         {96, 97, 98, 99},
         "passive",
         1,
         "0100000002",
         ""},
        {"live TCP active",
         platform_offers::liveTcpActive(),
         "Play",
         "video",
         30000,
         "TCP/RTP/AVP",
         {96, 97, 98, 99},
         "active",
         1,
         "0100000003",
         ""},
        {"playback",
         platform_offers::playback(),
         "Playback",
         "video",
         30000,
         "RTP/AVP",
         {96, 97, 98, 99},
         "",
         1,
         "1100000004",
         ""},
        {"download",
         platform_offers::download(),
         "Download",
         "video",
         30000,
         "RTP/AVP",
         {96, 97, 98, 99},
         "",
         1,
         "1100000005",
         ""},
        {"talk TCP",
         platform_offers::talkTcp(),
         "Talk",
         "audio",
         30002,
         "TCP/RTP/AVP",
         {8},
         "passive",
         3,
         "0100000006",
         "v/////a/1/8/1"},
        {"talk UDP",
         platform_offers::talkUdp(),
         "Talk",
         "audio",
         30004,
         "RTP/AVP",
         {8, 0},
         "",
         3,
         "0100000007",
         "v/////a/1/8/1"},
    };
    // The origin user and the addresses are the same in every offer, so they are checked against
    // fixed values rather than taken from the row.
    for (const OfferCase& c : cases) {
        SdpSession sdp = parsed(c.text);
        EXPECT_EQ(sdp.name, c.name) << c.what;
        EXPECT_EQ(sdp.origin.username, "34020000002000000001") << c.what;
        EXPECT_EQ(sdp.origin.connection.address, "192.168.1.10") << c.what;
        EXPECT_EQ(sdp.connection.addrType, "IP4") << c.what;
        EXPECT_EQ(sdp.connection.address, "192.168.1.10") << c.what;
        // ASSERT ends the whole test, not just this row, so getMedia(0) is never reached on a
        // session without media.
        ASSERT_EQ(sdp.getMediaCount(), 1) << c.what;
        const SdpMedia& media = sdp.getMedia(0);
        EXPECT_EQ(media.media, c.mediaType) << c.what;
        EXPECT_EQ(media.port, c.port) << c.what;
        EXPECT_EQ(media.protocol, c.protocol) << c.what;
        EXPECT_EQ(payloadTypes(media), c.payloadTypes) << c.what;
        // formats must follow payloadTypes one for one and in the same order. The index loop below
        // runs only once the sizes agree.
        ASSERT_EQ(media.formats.size(), c.payloadTypes.size()) << c.what;
        for (size_t i = 0; i < media.formats.size(); ++i) {
            EXPECT_EQ(media.formats[i].payloadType, c.payloadTypes[i]) << c.what;
        }
        std::string setup;
        // The return value is ignored on purpose: for an offer without a=setup the string is
        // expected to stay empty.
        media.attributes.get("setup", setup);
        EXPECT_EQ(setup, c.setup) << c.what;
        // The table uses 1 for the video offers and 3 for talk. The SdpDirection test below maps 1
        // to recvonly and 3 to sendrecv.
        EXPECT_EQ(sdpGetDirection(media.attributes), c.direction) << c.what;
        std::string ssrc;
        // y= is a session-level line and is read through the session's attributes under the key
        // "y".
        EXPECT_TRUE(sdp.attributes.get("y", ssrc)) << c.what;
        EXPECT_EQ(ssrc, c.ssrc) << c.what;
        std::string feature;
        // f= is stored the same way under "f". Only the talk offers carry one.
        sdp.attributes.get("f", feature);
        EXPECT_EQ(feature, c.feature) << c.what;
    }
}

TEST(SdpParse, ReadsTheFormatsTimesUriAndSpeedOfRecordingsAndTalk) {
    SdpSession live = parsed(platform_offers::liveTcpPassive());
    const SdpMedia& video = live.getMedia(0);
    // findFormat compares names case-sensitively and returns the index into formats, or -1 when no
    // format has that name.
    EXPECT_EQ(video.findFormat("PS"), 0);
    EXPECT_EQ(video.formats[0].clockRate, 90000);
    EXPECT_EQ(video.findFormat("H265"), 3);
    EXPECT_EQ(video.findFormat("h264"), -1);
    std::string connection;
    EXPECT_TRUE(video.attributes.get("connection", connection));
    EXPECT_EQ(connection, "new");

    SdpSession playback = parsed(platform_offers::playback());
    // u= is kept whole in uri, colon and all, and the t= values are read as doubles.
    EXPECT_EQ(playback.uri, "34020000001320000001:0");
    EXPECT_EQ(playback.startTime, 1700000000.0);
    EXPECT_EQ(playback.stopTime, 1700003600.0);

    SdpSession download = parsed(platform_offers::download());
    int speed = 0;
    // In this offer downloadspeed follows the m= line, so it lands in the media's attributes and
    // not in the session's.
    EXPECT_FALSE(download.attributes.has("downloadspeed"));
    EXPECT_TRUE(download.getMedia(0).attributes.get("downloadspeed", speed));
    EXPECT_EQ(speed, 4);

    SdpSession talk = parsed(platform_offers::talkUdp());
    const SdpMedia& audio = talk.getMedia(0);
    ASSERT_EQ(audio.formats.size(), 2u);
    EXPECT_EQ(audio.formats[0].name, "PCMA");
    EXPECT_EQ(audio.formats[0].clockRate, 8000);
    EXPECT_EQ(audio.formats[1].name, "PCMU");
    // Without a direction argument, findMedia returns the index of the first media of that type,
    // or -1.
    EXPECT_EQ(talk.findMedia("video"), -1);
    EXPECT_EQ(talk.findMedia("audio"), 0);
}

// Each text must parse with success yet leave every checked field at its default. None of these
// lines may add a field, an attribute or a media.
TEST(SdpParse, EmptyGarbageAndTruncatedLinesGiveAnEmptyModelWithoutFailing) {
    const std::vector<std::string> texts = {
        "",
        "\r\n\r\n",
        "garbage without any line",
        "\x01\x02\xff\n=\n==\n",
        "v\nv=\no\no=\nc\nc=\nt\nt=\nb\nk\na\na=\n",
        "s\ni\nu\ne\np\nr\nz\n",
        "y\nf\nyx=1\nfy=v/2\n",
    };
    for (const std::string& text : texts) {
        // The input text itself labels each failure.
        expectEmpty(parsed(text), text);
    }
    // A media opened by a bare "m=" still takes what follows, without failing.
    SdpSession bare = parsed("m\na=rtpmap:96 PS/90000\na=fmtp\na=rtpmap\nc=IN\n");
    ASSERT_EQ(bare.getMediaCount(), 1);
    // Two formats come out of these lines. The bare fmtp and c= lines that follow must not fail
    // the parse.
    EXPECT_EQ(bare.getMedia(0).formats.size(), 2u);
}

TEST(SdpParse, HonoursTheLengthOfABodyWithoutNul) {
    const std::string text = "v=0\r\ns=Play\r\nm=video 6000 RTP/AVP 96\r\n";
    // The length ends inside the s= line: the rest of the buffer is never read.
    const std::string buffer = text + "y=0100000001\r\n";
    SdpSession sdp;
    // A length of 9 covers "v=0\r\n" (5 bytes) and "s=Pl" (4 bytes). The name is therefore cut to
    // "Pl", and neither the m= line nor the appended y= line is seen.
    EXPECT_TRUE(sdp.parse(buffer.data(), 9));
    EXPECT_EQ(sdp.name, "Pl");
    EXPECT_EQ(sdp.getMediaCount(), 0);
    EXPECT_FALSE(sdp.attributes.has("y"));

    // The vector holds the text with no terminating NUL, so parse must stop at the given size
    // rather than look for one.
    std::vector<char> unterminated(text.begin(), text.end());
    EXPECT_TRUE(sdp.parse(unterminated.data(), static_cast<int>(unterminated.size())));
    EXPECT_EQ(sdp.getMediaCount(), 1);
    // A null buffer or a negative length is read as empty text and still returns true. The media
    // count drops from 1 to 0, so the previous model is cleared first.
    EXPECT_TRUE(sdp.parse(nullptr, 10));
    EXPECT_EQ(sdp.getMediaCount(), 0);
    EXPECT_TRUE(sdp.parse(text.data(), -1));
    EXPECT_EQ(sdp.getMediaCount(), 0);
}

TEST(SdpParse, LineFeedAloneAndCrLfGiveTheSameModelAndALastLineWithoutEndIsRead) {
    const std::string crlf = platform_offers::talkTcp();
    std::string lf;
    // Dropping every '\r' turns each CRLF into a bare LF.
    for (char c : crlf) {
        if (c != '\r') {
            lf += c;
        }
    }
    lf.pop_back();  // the last line has no end
    SdpSession a = parsed(crlf);
    SdpSession b = parsed(lf);
    // Comparing the printed texts compares the whole models. The f= check below shows that the
    // last line, which has no line end, was still read.
    EXPECT_EQ(a.toString(), b.toString());
    std::string feature;
    EXPECT_TRUE(b.attributes.get("f", feature));
    EXPECT_EQ(feature, "v/////a/1/8/1");
}

// A port with "/count" keeps only the port. A trailing space yields one more payload type of 0,
// and a non-numeric piece is read as 0 in its place. A line with no protocol gives an empty
// protocol and no payload types.
TEST(SdpParse, MediaLinesGiveTypePortProtocolAndPayloadTypesInOrder) {
    struct Case {
        const char* line;
        const char* type;
        int port;
        const char* protocol;
        std::vector<int> payloadTypes;
    } cases[] = {
        {"m=video 6000 RTP/AVP 96 98", "video", 6000, "RTP/AVP", {96, 98}},
        {"m=video 6000/2 RTP/AVP 96", "video", 6000, "RTP/AVP", {96}},
        {"m=video 6000 RTP/AVP 96 ", "video", 6000, "RTP/AVP", {96, 0}},
        {"m=audio 7000 RTP/AVP x 8", "audio", 7000, "RTP/AVP", {0, 8}},
        {"m=audio 7000", "audio", 7000, "", {}},
    };
    for (const Case& c : cases) {
        SdpSession sdp = parsed(c.line);
        ASSERT_EQ(sdp.getMediaCount(), 1) << c.line;
        EXPECT_EQ(sdp.getMedia(0).media, c.type) << c.line;
        EXPECT_EQ(sdp.getMedia(0).port, c.port) << c.line;
        EXPECT_EQ(sdp.getMedia(0).protocol, c.protocol) << c.line;
        EXPECT_EQ(sdp.getMedia(0).payloadTypes, c.payloadTypes) << c.line;
    }
}

TEST(SdpParse, RtpmapAndFmtpLinesFillTheFormatsOfTheLastMedia) {
    // a=rtpmap and a=fmtp lines attach to the media opened most recently, so the second m= line
    // switches their target.
    SdpSession sdp = parsed(sdpText({
        "m=video 6000 RTP/AVP 96 98",
        "a=rtpmap:96 PS/90000",
        "a=rtpmap:98 H264",
        "a=fmtp:98 packetization-mode=1",
        "m=audio 7000 RTP/AVP 8 97",
        "a=rtpmap:8 PCMA/8000/1",
        "a=fmtp:97 ignored-number",
        "a=fmtp:8",
        "a=control:trackID=2",
    }));
    ASSERT_EQ(sdp.getMediaCount(), 2);
    const SdpMedia& video = sdp.getMedia(0);
    ASSERT_EQ(video.formats.size(), 2u);
    EXPECT_EQ(video.formats[0].name, "PS");
    EXPECT_EQ(video.formats[0].payloadType, 96);
    // fmtp stays empty when no fmtp line follows the format.
    EXPECT_EQ(video.formats[0].fmtp, "");
    EXPECT_EQ(video.formats[1].name, "H264");
    EXPECT_EQ(video.formats[1].clockRate, 90000) << "no clock rate keeps the default";
    EXPECT_EQ(video.formats[1].fmtp, "packetization-mode=1");
    const SdpMedia& audio = sdp.getMedia(1);
    ASSERT_EQ(audio.formats.size(), 1u);
    // The bare "a=fmtp:8" below carries no parameters and leaves in place the fmtp set by the line
    // before it.
    EXPECT_EQ(audio.formats[0].clockRate, 8000);
    // The third slash-separated piece of the rtpmap value, after the name and clock rate, is kept
    // as parameters.
    EXPECT_EQ(audio.formats[0].parameters, "1");
    // The parameters go to the format read last, whatever number they name.
    EXPECT_EQ(audio.formats[0].fmtp, "ignored-number");
    // a=control is moved into the media's control field and is not kept among its attributes.
    EXPECT_EQ(audio.control, "trackID=2");
    EXPECT_FALSE(audio.attributes.has("control"));
}

TEST(SdpParse, AttributesDirectionsConnectionsAndTimes) {
    SdpSession sdp = parsed(sdpText({
        "v=0",
        "c=IN IP4 239.1.1.1/127",
        "b=AS:2048",
        "t=1700000000.5 4102444800",
        "a=setup:active",
        "a=setup:passive",
        "a=range:npt=10-20",
        "a=recvonly",
        "m=video 6000 RTP/AVP 96",
        "c=IN IP4 10.0.0.2",
        "b=TIAS:64000",
        "a=sendonly",
        "y=0100000001",
        "m=video 6002 RTP/AVP 96",
        "m=audio 6004 RTP/AVP 8",
        "a=inactive",
    }));
    EXPECT_EQ(sdp.connection.address, "239.1.1.1");
    // The "/127" after the connection address is read as ttl.
    EXPECT_EQ(sdp.connection.ttl, 127);
    // b= is split at the colon into type and number.
    EXPECT_EQ(sdp.bandwidthType, "AS");
    EXPECT_EQ(sdp.bandwidth, 2048);
    // t= values are doubles, so the .5 is kept.
    EXPECT_EQ(sdp.startTime, 1700000000.5);
    EXPECT_EQ(sdp.stopTime, 4102444800.0);
    std::string setup;
    EXPECT_TRUE(sdp.attributes.get("setup", setup));
    EXPECT_EQ(setup, "passive") << "a second attribute replaces the first";
    // The session-level a=recvonly gives direction 1.
    EXPECT_EQ(sdp.getDirection(), 1);
    double start = -1;
    double end = -1;
    // "npt=10-20" yields start 10 and end 20.
    EXPECT_TRUE(sdp.getRange(start, end));
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);

    const SdpMedia& first = sdp.getMedia(0);
    EXPECT_EQ(first.connection.address, "10.0.0.2");
    // A connection without "/ttl" leaves ttl at -1.
    EXPECT_EQ(first.connection.ttl, -1);
    EXPECT_EQ(first.bandwidthType, "TIAS");
    EXPECT_TRUE(first.attributes.has("sendonly"));
    std::string empty = "x";
    // A flag attribute such as sendonly is stored with an empty value, and get overwrites the "x"
    // with it.
    EXPECT_TRUE(first.attributes.get("sendonly", empty));
    EXPECT_EQ(empty, "");
    EXPECT_TRUE(sdp.attributes.has("y")) << "y= inside a media is the session's";

    // With a direction, findMedia returns the first media of that type whose direction matches.
    // The first video is sendonly (2). The second has no direction line and counts as sendrecv
    // (3), so it does not inherit the session's recvonly. The audio is inactive (0).
    EXPECT_EQ(sdp.findMedia("video", 2), 0);
    EXPECT_EQ(sdp.findMedia("video", 3), 1);
    EXPECT_EQ(sdp.findMedia("audio", 1), -1);
    EXPECT_EQ(sdp.findMedia("audio", 0), 2);
    // The two videos, with directions 2 and 3, combine to 3. A type with no media, or with only an
    // inactive media, gives 0.
    EXPECT_EQ(sdp.getMediaDirections("video"), 3);
    EXPECT_EQ(sdp.getMediaDirections("audio"), 0);
    EXPECT_EQ(sdp.getMediaDirections("text"), 0);
    // Without a=range, getRange reports false.
    EXPECT_FALSE(parsed("v=0").getRange(start, end));
}

TEST(SdpParse, ClearLeavesNothingOfThePreviousSession) {
    // The appended IP6 c= line with a ttl sets connection fields that clear must reset as well.
    SdpSession sdp = parsed(platform_offers::playback() + "c=IN IP6 ::1/5\r\n");
    sdp.clear();
    const SdpSession fresh;
    // A cleared model prints exactly like a newly constructed one.
    EXPECT_EQ(sdp.toString(), fresh.toString());
    EXPECT_EQ(sdp.origin.username, "");
    EXPECT_EQ(sdp.origin.connection.address, "");
    EXPECT_EQ(sdp.connection.addrType, "");
    // ttl returns to -1, not 0.
    EXPECT_EQ(sdp.connection.ttl, -1);
    expectEmpty(sdp, "cleared");

    // A second parse starts from nothing too.
    sdp = parsed(platform_offers::liveUdp());
    // The second text has no o= and no m= lines, so nothing of the origin or media from the
    // previous parse may survive.
    EXPECT_TRUE(sdp.parse(std::string("s=Talk\r\n")));
    EXPECT_EQ(sdp.origin.username, "");
    EXPECT_EQ(sdp.getMediaCount(), 0);
}

// ---- Printing ------------------------------------------------------------------

/// The first letter of every line.
std::string lineLetters(const std::string& text) {
    std::string letters;
    // atStart is true for the first character and after each '\n', so "v=0\r\ns=x\r\n" gives "vs".
    // A final newline adds nothing because no character follows it.
    bool atStart = true;
    for (char c : text) {
        if (atStart) {
            letters += c;
        }
        atStart = c == '\n';
    }
    return letters;
}

TEST(SdpPrint, WritesStrictOrderWithYAndFAfterTheMedia) {
    // The input gives the lines in roughly reverse order. The printer must restore v o s i u e p c
    // t, then the session attributes, then each media with its own attributes, and put y= and f=
    // after all media.
    SdpSession sdp = parsed(sdpText({
        "f=v/2/6/25/2/2048/a/1/8/1",
        "y=0100000001",
        "a=sendonly",
        "t=0 0",
        "c=IN IP4 10.0.0.2",
        "p=+86 10 1234",
        "e=ops@example.com",
        "u=34020000001320000001:0",
        "i=camera",
        "s=Play",
        "o=34020000001320000001 0 0 IN IP4 10.0.0.2",
        "v=0",
        "m=video 6000 RTP/AVP 96",
        "a=rtpmap:96 PS/90000",
        "a=setup:active",
    }));
    const std::string text = sdp.toString();
    EXPECT_EQ(text, sdpText({
                        "v=0",
                        "o=34020000001320000001 0 0 IN IP4 10.0.0.2",
                        "s=Play",
                        "i=camera",
                        "u=34020000001320000001:0",
                        "e=ops@example.com",
                        "p=+86 10 1234",
                        "c=IN IP4 10.0.0.2",
                        "t=0 0",
                        "a=sendonly",
                        "m=video 6000 RTP/AVP 96",
                        "a=rtpmap:96 PS/90000",
                        "a=setup:active",
                        "y=0100000001",
                        "f=v/2/6/25/2/2048/a/1/8/1",
                    }));
    // lineLetters checks the same order compactly, one letter per printed line.
    EXPECT_EQ(lineLetters(text), "vosiuepctamaayf");
}

TEST(SdpPrint, WhatIsPrintedReadsBackIntoTheSameModel) {
    for (const std::string& offer : {platform_offers::liveUdp(), platform_offers::liveTcpPassive(),
                                     platform_offers::playback(), platform_offers::talkTcp()}) {
        SdpSession first = parsed(offer);
        // Printing and reparsing must reproduce the same text, attributes, times and payload
        // types, so nothing is lost on the way out and back.
        SdpSession second = parsed(first.toString());
        EXPECT_EQ(first.toString(), second.toString());
        EXPECT_EQ(second.getMedia(0).attributes, first.getMedia(0).attributes);
        EXPECT_EQ(second.attributes, first.attributes);
        EXPECT_EQ(second.startTime, first.startTime);
        EXPECT_EQ(second.getMedia(0).payloadTypes, first.getMedia(0).payloadTypes);
    }
}

TEST(SdpPrint, TimesAndNumbersIgnoreTheProcessLocale) {
    SdpSession sdp;
    sdp.startTime = 1700000000;
    sdp.stopTime = 1700003600.25;
    sdp.media.emplace_back();
    sdp.media.back().media = "video";
    sdp.media.back().port = 30000;
    sdp.media.back().protocol = "RTP/AVP";
    sdp.media.back().payloadTypes = {96};
    std::string text;
    try {
        // std::locale::global returns the locale that was in force, which is restored right after
        // printing. Constructing a named locale that is not installed throws std::runtime_error,
        // and the test is then skipped.
        std::locale saved = std::locale::global(std::locale("de_DE.UTF-8"));
        text = sdp.toString();
        std::locale::global(saved);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no locale with digit grouping installed";
    }
    // The numbers must print without digit grouping and with '.' as the decimal point. A whole
    // start time prints without a fraction.
    EXPECT_NE(text.find("t=1700000000 1700003600.25\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=video 30000 RTP/AVP 96\r\n"), std::string::npos) << text;
}

// ---- Helpers -------------------------------------------------------------------

TEST(SdpText, SplitsTakeTheFirstSeparator) {
    // result is 0 when from is at or past the end (head and tail untouched, as for the empty
    // text). It is 1 when no separator follows (head takes the rest, tail untouched), and 2 when
    // the text is split at the first separator after from.
    struct Case {
        const char* text;
        size_t from;
        int result;
        const char* head;
        const char* tail;
    } cases[] = {
        {"", 0, 0, "H", "T"},     {"abc", 0, 1, "abc", "T"}, {"a:b:c", 0, 2, "a", "b:c"},
        {":b", 0, 2, "", "b"},    {"a:", 0, 2, "a", ""},     {"xa:b", 1, 2, "a", "b"},
        {"xab", 1, 1, "ab", "T"}, {"ab", 5, 0, "H", "T"},
    };
    for (const Case& c : cases) {
        std::string head = "H";
        std::string tail = "T";
        EXPECT_EQ(sdpSplitFrom(c.text, ':', c.from, head, tail), c.result) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
        // sdpSplit must behave like sdpSplitFrom with from fixed at 0.
        if (c.from == 0) {
            std::string head2 = "H";
            std::string tail2 = "T";
            EXPECT_EQ(sdpSplit(c.text, ':', head2, tail2), c.result) << c.text;
            EXPECT_EQ(head2, c.head) << c.text;
        }
    }
    std::string value = "unchanged";
    // With no separator, false is returned and the value is left untouched.
    EXPECT_FALSE(sdpValueAfter("abc", '=', value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(sdpValueAfter("npt=10-20", '=', value));
    EXPECT_EQ(value, "10-20");
    int number = 7;
    // sdpIntAfter returns true once the separator is found, even if the value is no number. The
    // integer then keeps its previous value of 7.
    EXPECT_TRUE(sdpIntAfter("speed=x", '=', number));
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(sdpIntAfter("speed=4", '=', number));
    EXPECT_EQ(number, 4);
}

TEST(SdpText, TokenizerGivesEveryPieceIncludingEmptyOnesThenStops) {
    SdpTokenizer tokenizer("a//b/", '/');
    std::vector<std::string> tokens;
    std::string token;
    // The cap of 10 keeps the loop finite even if next never returned false.
    for (int i = 0; i < 10 && tokenizer.next(token); ++i) {
        tokens.push_back(token);
    }
    // "a//b/" has four pieces. Both the empty piece between the slashes and the empty piece after
    // the last slash are returned.
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_FALSE(tokenizer.next(token));

    SdpTokenizer numbers("8000/x/2", '/');
    int value = -1;
    // nextInt returns true for every piece, number or not, and false only once the pieces run out.
    EXPECT_TRUE(numbers.nextInt(value));
    EXPECT_EQ(value, 8000);
    EXPECT_TRUE(numbers.nextInt(value));
    EXPECT_EQ(value, 8000) << "a piece that is no number leaves the value";
    EXPECT_TRUE(numbers.nextInt(value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(numbers.nextInt(value));
}

TEST(SdpText, ParametersSplitIntoNamesAndValues) {
    SdpAttributes pairs;
    // "flag" has no '=' and is stored with an empty value.
    EXPECT_TRUE(sdpParseParameters("mode=AAC-hbr;flag;config=1408", ';', '=', pairs));
    EXPECT_EQ(pairs.size(), 3);
    std::string value;
    EXPECT_TRUE(pairs.get("mode", value));
    EXPECT_EQ(value, "AAC-hbr");
    EXPECT_TRUE(pairs.get("flag", value));
    EXPECT_EQ(value, "");
    std::string name;
    EXPECT_TRUE(pairs.findName("1408", name));
    EXPECT_EQ(name, "config");
    // at indexes entries sorted by name, so index 0 is "config", ahead of "flag" and "mode".
    // Indexes outside 0..size-1 return false.
    EXPECT_TRUE(pairs.at(0, name, value));
    EXPECT_EQ(name, "config") << "entries are in name order";
    EXPECT_FALSE(pairs.at(3, name, value));
    EXPECT_FALSE(pairs.at(-1, name, value));
    // remove reports whether the name was present, so a second remove of the same name fails.
    EXPECT_TRUE(pairs.remove("flag"));
    EXPECT_FALSE(pairs.remove("flag"));
}

TEST(SdpAttributes, NumbersAreReadFromTheStartOfTheValue) {
    SdpAttributes attributes;
    attributes.set("y", "0100000001");
    attributes.set("filesize", "12345678901");
    attributes.set("speed", "fast");
    attributes.set("scale", "0.5x");
    unsigned ssrc = 0;
    EXPECT_TRUE(attributes.get("y", ssrc));
    // The value is read as decimal, so the leading zero does not make it octal.
    EXPECT_EQ(ssrc, 100000001u);
    int64_t size = 0;
    EXPECT_TRUE(attributes.get("filesize", size));
    // The int64_t overload reads values beyond 32 bits.
    EXPECT_EQ(size, 12345678901);
    int speed = 1;
    EXPECT_TRUE(attributes.get("speed", speed));
    // get returns true whenever the name exists, even if its value is no number, and leaves the
    // target as it was.
    EXPECT_EQ(speed, 1);
    double scale = 0;
    EXPECT_TRUE(attributes.get("scale", scale));
    // Only the leading number of "0.5x" is read.
    EXPECT_EQ(scale, 0.5);
    EXPECT_FALSE(attributes.get("absent", speed));
}

TEST(SdpDirection, NamesAndAnswers) {
    struct Case {
        int direction;
        const char* name;
        const char* answerName;
        int reversed;
    } cases[] = {
        {0, "inactive", "", 0},
        {1, "recvonly", "recvonly", 2},
        {2, "sendonly", "sendonly", 1},
        {3, "sendrecv", "sendrecv", 3},
        {7, "", "", 7},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(sdpDirectionName(c.direction), c.name) << c.direction;
        EXPECT_STREQ(sdpAnswerDirectionName(c.direction), c.answerName) << c.direction;
        EXPECT_EQ(sdpReverseDirection(c.direction), c.reversed) << c.direction;
    }
    SdpAttributes attributes;
    // With no direction attribute the result is sendrecv (3).
    EXPECT_EQ(sdpGetDirection(attributes), 3);
    attributes.set("inactive", "");
    EXPECT_EQ(sdpGetDirection(attributes), 0);
    attributes.set("sendonly", "");
    // When several flags are present, sendonly outranks inactive and recvonly outranks both.
    EXPECT_EQ(sdpGetDirection(attributes), 2);
    attributes.set("recvonly", "");
    EXPECT_EQ(sdpGetDirection(attributes), 1);
    attributes.set("setup", "active");
    // Only the direction flags are removed; setup stays.
    sdpRemoveDirection(attributes);
    EXPECT_EQ(attributes.size(), 1);

    // The answering setup swaps active and passive and returns any other value unchanged.
    EXPECT_EQ(sdpAnswerSetup("passive"), "active");
    EXPECT_EQ(sdpAnswerSetup("active"), "passive");
    EXPECT_EQ(sdpAnswerSetup("actpass"), "actpass");
    EXPECT_EQ(sdpAnswerSetup(""), "");
    EXPECT_EQ(sdpPayloadType("PCMU"), 0);
    EXPECT_EQ(sdpPayloadType("PCMA"), 8);
    // sdpPayloadType is case-sensitive: "H264" gives 98, while "h264" falls back to 96, like "PS".
    EXPECT_EQ(sdpPayloadType("H264"), 98);
    EXPECT_EQ(sdpPayloadType("h264"), 96);
    EXPECT_EQ(sdpPayloadType("PS"), 96);
}

TEST(SdpConnection, AddressTypesOfFamilies) {
    // Family 1 gives "IP4" and family 2 gives "IP6". Without a ttl argument, ttl is -1.
    SdpConnection four(1, "10.0.0.1");
    EXPECT_EQ(four.netType, "IN");
    EXPECT_EQ(four.addrType, "IP4");
    EXPECT_EQ(four.address, "10.0.0.1");
    EXPECT_EQ(four.ttl, -1);
    EXPECT_EQ(SdpConnection(2, "::1").addrType, "IP6");
}
}  // namespace
