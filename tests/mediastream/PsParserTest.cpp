#include <gtest/gtest.h>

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

TEST(PsParser, ReadsBackWhatTheMuxerWrote) {
    const Bytes alaw = filled(320, 0xD5);
    PsStream stream(av::kCodecH264, av::kCodecPcmAlaw);
    stream.video(kKeyFrame, true, 3600)
        .audio(alaw, 3600)
        .video(kDeltaFrame, false, 7200)
        .audio(alaw, 7200)
        .video(kKeyFrame, true, 10800);
    for (size_t piece : {size_t{1024}, size_t{7}, stream.bytes.size()}) {
        av::PsParser parser;
        const auto frames = parseAll(parser, stream.bytes, piece);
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

}  // namespace
