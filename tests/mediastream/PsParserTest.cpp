#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CLog.h"
#include "CodecName.h"
#include "PSMuxer.h"
#include "PsParser.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;

struct Frame {
    int type;
    Bytes data;
    int64_t pts;
    int flags;
};

Frame copyOf(const av::PsPacket& packet) {
    return Frame{packet.type, Bytes(packet.data, packet.data + packet.size), packet.pts,
                 packet.flags};
}

// Feeds the stream in pieces; with `flush`, ends the stream too.
std::vector<Frame> parseAll(av::PsParser& parser, const Bytes& stream, size_t piece,
                            bool flush = true) {
    std::vector<Frame> frames;
    av::PsPacket packet;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
        const size_t n = std::min(piece, stream.size() - pos);
        bool got = parser.parse(stream.data() + pos, n, packet);
        while (got) {
            frames.push_back(copyOf(packet));
            got = parser.parse(nullptr, 0, packet);
        }
    }
    while (flush && parser.flush(packet)) {
        frames.push_back(copyOf(packet));
    }
    return frames;
}

class PsStream {
public:
    explicit PsStream(int video = av::kCodecH264, int audio = 0) { muxer.setCodec(video, audio); }

    PsStream& video(const Bytes& frame, bool key, int64_t pts) {
        uint8_t* out = nullptr;
        int size = 0;
        EXPECT_TRUE(
            muxer.muxVideo(frame.data(), static_cast<int>(frame.size()), key, pts, &out, &size));
        bytes.insert(bytes.end(), out, out + size);
        return *this;
    }
    PsStream& audio(const Bytes& unit, int64_t pts) {
        uint8_t* out = nullptr;
        int size = 0;
        EXPECT_TRUE(muxer.muxAudio(unit.data(), static_cast<int>(unit.size()), pts, &out, &size));
        bytes.insert(bytes.end(), out, out + size);
        return *this;
    }

    Bytes bytes;

private:
    av::PSMuxer muxer;
};

// Every unit behind a four-byte start code, as the muxer writes them.
const Bytes kKeyFrame =
    concat({bytes({0, 0, 0, 1, 0x67}), filled(12, 0x42), bytes({0, 0, 0, 1, 0x68}), filled(4, 0xCE),
            bytes({0, 0, 0, 1, 0x65}), filled(3000, 0x88)});
const Bytes kDeltaFrame = concat({bytes({0, 0, 0, 1, 0x41}), filled(70000, 0x9A)});

const Bytes kSampleAlaw = filled(320, 0xD5);

/// Two key frames of H.264 around a delta frame, with G.711 A-law between them.
Bytes muxedSample() {
    PsStream stream(av::kCodecH264, av::kCodecPcmAlaw);
    stream.video(kKeyFrame, true, 3600)
        .audio(kSampleAlaw, 3600)
        .video(kDeltaFrame, false, 7200)
        .audio(kSampleAlaw, 7200)
        .video(kKeyFrame, true, 10800);
    return stream.bytes;
}

TEST(PsParser, ReadsBackWhatTheMuxerWrote) {
    const Bytes stream = muxedSample();
    const Bytes& alaw = kSampleAlaw;
    for (size_t piece : {size_t{1024}, size_t{7}, stream.size()}) {
        av::PsParser parser;
        const auto frames = parseAll(parser, stream, piece);
        ASSERT_EQ(5u, frames.size()) << piece;
        const struct {
            int type;
            const Bytes& data;
            int64_t pts;
            int flags;
        } expected[] = {{0, kKeyFrame, 3600, 1},
                        {1, alaw, 3600, 0},
                        {0, kDeltaFrame, 7200, 0},
                        {1, alaw, 7200, 0},
                        {0, kKeyFrame, 10800, 1}};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(expected[i].type, frames[i].type) << piece << " #" << i;
            EXPECT_TRUE(expected[i].data == frames[i].data) << piece << " #" << i;
            EXPECT_EQ(expected[i].pts, frames[i].pts) << piece << " #" << i;
            EXPECT_EQ(expected[i].flags, frames[i].flags) << piece << " #" << i;
        }
        EXPECT_EQ(av::kCodecH264, parser.getFormat().codec);
        EXPECT_EQ(av::kCodecPcmAlaw, parser.getFormat().audioCodec);
        EXPECT_EQ(1, parser.getFormat().channels);
        EXPECT_EQ(8000, parser.getFormat().sampleRate);
        EXPECT_EQ(0, parser.getLostCount());
    }
}

TEST(PsParser, FormatFromTheMap) {
    struct Case {
        int video;
        int audio;
        int sampleRate;
    };
    const Case cases[] = {{av::kCodecHevc, av::kCodecPcmMulaw, 8000},
                          {av::kCodecH264, av::kCodecAac, 8000},
                          {av::kCodecHevc, 0, 0}};
    for (const auto& c : cases) {
        PsStream stream(c.video, c.audio);
        stream.video(kKeyFrame, true, 0);
        av::PsParser parser;
        parseAll(parser, stream.bytes, 1024);
        EXPECT_EQ(c.video, parser.getFormat().codec);
        EXPECT_EQ(c.audio, parser.getFormat().audioCodec);
        EXPECT_EQ(c.sampleRate, parser.getFormat().sampleRate);
    }
}

TEST(PsParser, LastPesWaitsForFourBytesOrTheEndOfStream) {
    PsStream stream;
    stream.video(kKeyFrame, true, 0);
    av::PsParser parser;
    av::PsPacket packet;
    EXPECT_FALSE(parser.parse(stream.bytes.data(), stream.bytes.size(), packet));
    EXPECT_FALSE(parser.parse(nullptr, 0, packet));
    ASSERT_TRUE(parser.flush(packet));
    EXPECT_TRUE(kKeyFrame == copyOf(packet).data);
    EXPECT_FALSE(parser.flush(packet));
}

TEST(PsParser, TimeStampsAboveThirtyOneBits) {
    const int64_t pts = (int64_t{1} << 32) + 12345;
    PsStream stream;
    stream.video(kDeltaFrame, false, pts);
    av::PsParser parser;
    const auto frames = parseAll(parser, stream.bytes, 4096);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(pts, frames[0].pts);
}

TEST(PsParser, SkipsJunkBeforeAUnit) {
    PsStream stream;
    stream.video(kKeyFrame, true, 0).video(kDeltaFrame, false, 3600);
    av::PsParser parser;
    const auto frames = parseAll(parser, concat({filled(100, 0x11), stream.bytes}), 1024);
    ASSERT_EQ(2u, frames.size());
    EXPECT_TRUE(kKeyFrame == frames[0].data);
    EXPECT_EQ(1, frames[0].flags);
}

// Data without a start code is dropped once more than 65535 bytes are buffered, but
// a start code begun in its last bytes survives the drop.
TEST(PsParser, DropsDataWithoutStartCodeButKeepsAPartialOne) {
    PsStream stream;
    stream.video(kDeltaFrame, false, 3600);
    // The pack header's start code is split: 00 00 ends the junk, 01 BA begins the rest.
    const Bytes junk = concat({filled(70000, 0xFF), bytes({0, 0})});  // dropped at once
    const Bytes rest(stream.bytes.begin() + 2, stream.bytes.end());
    av::PsParser parser;
    std::vector<Frame> frames = parseAll(parser, junk, junk.size(), false);
    EXPECT_TRUE(frames.empty());
    frames = parseAll(parser, rest, 1024);
    ASSERT_EQ(1u, frames.size());
    EXPECT_TRUE(kDeltaFrame == frames[0].data);

    // Without a pack header the PES start code itself is the one split.
    const size_t pesAt = 14;
    const Bytes pesOnly(stream.bytes.begin() + pesAt, stream.bytes.end());
    av::PsParser second;
    parseAll(second, concat({filled(70000, 0xFF), Bytes(pesOnly.begin(), pesOnly.begin() + 2)}),
             70002, false);
    frames = parseAll(second, Bytes(pesOnly.begin() + 2, pesOnly.end()), 1024);
    ASSERT_EQ(1u, frames.size());
    EXPECT_TRUE(kDeltaFrame == frames[0].data);
}

TEST(PsParser, PesCutShortByLostDataEndsAtTheNextUnit) {
    PsStream first;
    first.video(filled(1000, 0x41), false, 3600);
    PsStream second;
    second.video(kDeltaFrame, false, 7200);
    // Lose the last 300 bytes of the first frame's PES.
    Bytes damaged(first.bytes.begin(), first.bytes.end() - 300);
    const Bytes stream = concat({damaged, second.bytes});
    av::PsParser parser;
    const auto frames = parseAll(parser, stream, 1024);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(700u, frames[0].data.size());
    EXPECT_EQ(3600, frames[0].pts);
    EXPECT_TRUE(kDeltaFrame == frames[1].data);
    EXPECT_EQ(1, parser.getLostCount());
}

TEST(PsParser, AudioBetweenVideoOfTheSameTimeCompletesTheVideoFrame) {
    PsStream stream(av::kCodecH264, av::kCodecPcmAlaw);
    stream.video(filled(100, 0x41), false, 3600).audio(filled(160, 0xD5), 3600);
    stream.video(filled(100, 0x42), false, 3600);
    av::PsParser parser;
    const auto frames = parseAll(parser, stream.bytes, 1024);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(0, frames[0].type);
    EXPECT_EQ(1, frames[1].type);
    EXPECT_EQ(0, frames[2].type);
}

// A PES without a declared length runs to the next unit; its payload is taken
// without its header.
TEST(PsParser, ZeroLengthPesYieldsItsPayload) {
    const Bytes payload = concat({bytes({0, 0, 0, 1, 0x41}), filled(300, 0x9A)});
    const Bytes pes =
        concat({bytes({0, 0, 1, 0xE0, 0, 0, 0x84, 0x80, 5, 0x21, 0, 5, 0xBF, 0x21}), payload});
    PsStream next;
    next.video(filled(10, 0x41), false, 0);
    // Pieces of one byte split every start code; the search resumes behind what it read.
    for (size_t piece : {size_t{1}, size_t{64}, size_t{1000}}) {
        av::PsParser parser;
        const auto frames = parseAll(parser, concat({pes, next.bytes}), piece);
        ASSERT_EQ(2u, frames.size()) << piece;
        EXPECT_TRUE(payload == frames[0].data) << piece;
        EXPECT_EQ(90000, frames[0].pts);
        EXPECT_TRUE(filled(10, 0x41) == frames[1].data) << piece;
    }
}

TEST(PsParser, OversizedFrameIsDroppedWholeAndParsingGoesOn) {
    PsStream stream;
    stream.video(filled(av::PsParser::kLargestFrame + 1000, 0x41), false, 3600);
    stream.video(kDeltaFrame, false, 7200);
    av::PsParser parser;
    const auto frames = parseAll(parser, stream.bytes, 1 << 20);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(7200, frames[0].pts);
    EXPECT_TRUE(kDeltaFrame == frames[0].data);
}

TEST(PsParser, TruncatedUnitsAreReadWithinTheirBytes) {
    // Maps, PES headers and pack headers whose declared lengths overrun what is there.
    const Bytes cases[] = {
        bytes({0, 0, 1, 0xBC, 0, 6, 0xE0, 0xFF, 0xFF, 0xFF, 0, 0}),
        bytes({0, 0, 1, 0xBC, 0, 10, 0xE0, 0xFF, 0, 0, 0xFF, 0xFF, 0x1B, 0xE0, 0xFF, 0xFF}),
        bytes({0, 0, 1, 0xE0, 0, 3, 0x84, 0x80, 0xFF}),
        bytes({0, 0, 1, 0xE0, 0, 4, 0x84, 0x80, 5, 0x21}),
        bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 6, 0x17, 0, 0, 3, 0xFF}),
    };
    for (const auto& unit : cases) {
        av::PsParser parser;
        PsStream next;
        next.video(filled(10, 0x41), false, 0);
        const auto frames = parseAll(parser, concat({unit, next.bytes}), 3);
        EXPECT_LE(frames.size(), 2u) << hex(unit);
    }
}

// The lines the process log writes while one lives, each with its level.
class ParserLogLines {
public:
    using Line = std::pair<int, std::string>;

    ParserLogLines() {
        lines().clear();
        CLog::setOutputFunction(&keep);
    }
    ~ParserLogLines() { CLog::reset(); }
    ParserLogLines(const ParserLogLines&) = delete;
    ParserLogLines& operator=(const ParserLogLines&) = delete;

    static std::vector<Line>& lines() {
        static std::vector<Line> kept;
        return kept;
    }

private:
    static void keep(int level, const char* text, int length, int) {
        lines().emplace_back(level, std::string(text, static_cast<size_t>(length)));
    }
};

constexpr int kDebug = 1;
constexpr int kInfo = 2;
constexpr int kWarning = 3;

// Each damaged spot of a stream writes its one line, at its level, however the bytes
// arrive (pieces of one byte would show a line repeated while a unit waits for more).
TEST(PsParser, EachDamagedSpotIsLoggedOnceAtItsLevel) {
    using Lines = std::vector<ParserLogLines::Line>;
    PsStream clean(av::kCodecH264, av::kCodecPcmAlaw);
    clean.video(kKeyFrame, true, 3600).audio(filled(320, 0xD5), 3600);
    clean.video(filled(500, 0x41), false, 7200);
    PsStream next;
    next.video(filled(10, 0x41), false, 0);
    PsStream cut;
    cut.video(filled(1000, 0x41), false, 3600);
    PsStream large;
    large.video(kDeltaFrame, false, 7200);
    const Bytes unbounded = concat(
        {bytes({0, 0, 1, 0xE0, 0, 0, 0x84, 0x80, 5, 0x21, 0, 5, 0xBF, 0x21}), filled(300, 0x9A)});
    const struct {
        const char* what;
        Bytes stream;
        std::vector<size_t> pieces;
        Lines expected;
    } cases[] = {
        {"a sound stream", clean.bytes, {1, 1024}, {}},
        {"junk before a pack header",
         concat({filled(100, 0x11), next.bytes}),
         {1, 1024},
         {{kWarning, "PsParser. skip data with size 100\n"}}},
        // 64 pieces make more than 65535 bytes: dropped, but for the three that may
        // begin a start code; the rest of the junk is skipped once a unit shows.
        {"70000 bytes without a start code",
         concat({filled(70000, 0xFF), next.bytes}),
         {1024},
         {{kWarning, "PsParser. found data without start code.\n"},
          {kWarning, "PsParser. skip data with size " + std::to_string(70000 - 65536 + 3) + "\n"}}},
        // Its declared length runs 300 bytes into the large frame behind it.
        {"a PES cut short by lost data",
         concat({Bytes(cut.bytes.begin(), cut.bytes.end() - 300), large.bytes}),
         {1, 1024},
         {{kWarning, "PsParser. detect packet lost. count:0\n"},
          {kDebug,
           "lost packet.. size:1000, 41 41 41 41 41 41 41 41   41 41 41 41 41 41 41 41   "
           "\n\n"}}},
        {"a PES without a declared length",
         concat({unbounded, next.bytes}),
         {1, 1024},
         {{kInfo, "PsParser. pes_packet_length == 0\n"}}},
    };
    for (const auto& c : cases) {
        for (size_t piece : c.pieces) {
            ParserLogLines log;
            av::PsParser parser;
            parseAll(parser, c.stream, piece);
            EXPECT_EQ(c.expected, ParserLogLines::lines()) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(PsParser, DumpShowsTheSizeAndAtMostSixteenBytesInGroupsOfEight) {
    Bytes counting;
    for (int i = 0; i < 20; ++i) {
        counting.push_back(static_cast<uint8_t>(i * 17));
    }
    const struct {
        size_t size;
        const char* line;
    } cases[] = {
        {20, "lost packet.. size:20, 00 11 22 33 44 55 66 77   88 99 aa bb cc dd ee ff   \n\n"},
        {9, "lost packet.. size:9, 00 11 22 33 44 55 66 77   88 \n"},
        {0, "lost packet.. size:0, \n"},
    };
    for (const auto& c : cases) {
        ParserLogLines log;
        av::PsParser::dump("lost packet.", counting.data(), c.size);
        ASSERT_EQ(1u, ParserLogLines::lines().size()) << c.size;
        EXPECT_EQ(kDebug, ParserLogLines::lines()[0].first);
        EXPECT_EQ(c.line, ParserLogLines::lines()[0].second);
    }
}

// A header that claims more bytes than its packet holds leaves no byte known to be
// payload: taking any would put bytes of no unit into the frame around it.
TEST(PsParser, APesWhoseHeaderRunsPastItsLengthGivesNothing) {
    PsStream before;
    before.video(filled(200, 0x41), false, 3600);
    PsStream after;
    after.video(filled(200, 0x42), false, 7200).video(filled(10, 0x43), false, 10800);
    // Declared length 8, but a header of 20 bytes with a PTS: the same time as the
    // frame before it, and bytes behind it up to the next unit.
    const Bytes overrun =
        concat({bytes({0, 0, 1, 0xE0, 0, 8, 0x84, 0x80, 20, 0x21, 0, 0x01, 0x1C, 0x21}),
                filled(40, 0x77)});
    for (size_t piece : {size_t{1}, size_t{1024}}) {
        av::PsParser parser;
        const auto frames = parseAll(parser, concat({before.bytes, overrun, after.bytes}), piece);
        ASSERT_EQ(3u, frames.size()) << piece;
        EXPECT_TRUE(filled(200, 0x41) == frames[0].data) << hex(frames[0].data);
        EXPECT_EQ(3600, frames[0].pts);
        EXPECT_TRUE(filled(200, 0x42) == frames[1].data) << hex(frames[1].data);
        EXPECT_TRUE(filled(10, 0x43) == frames[2].data);
    }
}

/// The units of a program stream, cut at every start code of a unit.
std::vector<Bytes> unitsOf(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] >= 0xBA) {
            starts.push_back(i);
        }
    }
    std::vector<Bytes> units;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
        units.emplace_back(stream.begin() + starts[n], stream.begin() + end);
    }
    return units;
}

TEST(PsParser, UnitsCutByTheCallerGiveTheFramesTheWholeStreamGives) {
    const Bytes stream = muxedSample();
    av::PsParser whole;
    const auto expected = parseAll(whole, stream, 1024);
    ASSERT_EQ(5u, expected.size());

    av::PsParser parser;
    std::vector<Frame> frames;
    av::PsPacket packet;
    for (const Bytes& unit : unitsOf(stream)) {
        if (parser.parseUnit(unit.data(), unit.size(), unit[3], packet)) {
            frames.push_back(copyOf(packet));
        }
    }
    // The last frame completes with the stream's end.
    while (parser.flush(packet)) {
        frames.push_back(copyOf(packet));
    }
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(expected[i].type, frames[i].type) << i;
        EXPECT_TRUE(expected[i].data == frames[i].data) << i;
        EXPECT_EQ(expected[i].pts, frames[i].pts) << i;
        EXPECT_EQ(expected[i].flags, frames[i].flags) << i;
    }
    EXPECT_EQ(av::kCodecPcmAlaw, parser.getFormat().audioCodec);
    EXPECT_EQ(0, parser.getLostCount());
}

// Bytes that are no unit (no start code, or not the one the caller named) are passed
// over; between frames the parser notes whether they are a recorder's "IMKH" header.
TEST(PsParser, BytesThatAreNoUnitArePassedOverAndAnImkhHeaderBetweenFramesIsNoted) {
    const Bytes imkh = concat({bytes({0x49, 0x4D, 0x4B, 0x48}), filled(36, 0x01)});
    const Bytes other = concat({bytes({0x49, 0x4D, 0x4B, 0x00}), filled(36, 0x01)});
    PsStream stream;
    stream.video(filled(100, 0x41), false, 3600).video(filled(100, 0x42), false, 7200);
    const std::vector<Bytes> units = unitsOf(stream.bytes);
    ASSERT_GE(units.size(), 4u);

    av::PsParser parser;
    av::PsPacket packet;
    EXPECT_FALSE(parser.hasImkhHeader());
    EXPECT_FALSE(parser.parseUnit(imkh.data(), imkh.size(), 0xBA, packet));
    EXPECT_TRUE(parser.hasImkhHeader());
    EXPECT_FALSE(parser.parseUnit(other.data(), other.size(), 0xBA, packet));
    EXPECT_FALSE(parser.hasImkhHeader());
    EXPECT_FALSE(parser.parseUnit(imkh.data(), 3, 0xBA, packet));
    EXPECT_FALSE(parser.hasImkhHeader());
    EXPECT_FALSE(parser.parseUnit(nullptr, 40, 0xBA, packet));

    // The first frame's units; its PES is then being gathered.
    std::vector<Frame> frames;
    size_t n = 0;
    for (; n < units.size() && units[n][3] != 0xE0; ++n) {
        EXPECT_FALSE(parser.parseUnit(units[n].data(), units[n].size(), units[n][3], packet));
    }
    ASSERT_LT(n, units.size());
    EXPECT_FALSE(parser.parseUnit(units[n].data(), units[n].size(), units[n][3], packet));
    // A unit named by another id than its own is no unit either; while a frame is
    // gathered nothing is noted and the frame goes on untouched.
    EXPECT_FALSE(parser.parseUnit(units[n].data(), units[n].size(), 0xC0, packet));
    EXPECT_FALSE(parser.parseUnit(imkh.data(), imkh.size(), 0xBA, packet));
    EXPECT_FALSE(parser.hasImkhHeader());
    for (++n; n < units.size(); ++n) {
        if (parser.parseUnit(units[n].data(), units[n].size(), units[n][3], packet)) {
            frames.push_back(copyOf(packet));
        }
    }
    ASSERT_TRUE(parser.flush(packet));
    frames.push_back(copyOf(packet));
    ASSERT_EQ(2u, frames.size());
    EXPECT_TRUE(filled(100, 0x41) == frames[0].data);
    EXPECT_TRUE(filled(100, 0x42) == frames[1].data);
}

}  // namespace
