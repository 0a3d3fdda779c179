/*
 * End-to-end checks of the program-stream muxer and parser against ffmpeg and ffprobe, run for
 * H.264 and HEVC clips with and without G.711 audio. Each test has ffmpeg make a short raw clip
 * (makeClip) and muxes its access units through PSMuxer (muxProgramStream). The result is then
 * probed, decoded, or copied back out by ffmpeg (copyOutVideo) and compared with what PsParser
 * yields. makeClip fills clipBytes, so it must run before a test reads them. Every test is skipped
 * when ffmpeg or ffprobe is missing.
 */
#include <gtest/gtest.h>

#include "CodecName.h"
#include "PSMuxer.h"
#include "PsParser.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// Used both as the number of frames ffmpeg encodes and as the frame count that ffprobe and the
// parser must report.
constexpr int kFrames = 20;
constexpr int64_t kStart = 90000;       // 1 s at 90 kHz
constexpr int64_t kFrameTicks = 3600;   // 25 frames per second
constexpr int64_t kAudioTicks = 1800;   // 20 ms of G.711
constexpr size_t kAudioUnitSize = 160;  // 20 ms at 8000 Hz

// An audioCodec of 0 means a video-only stream; audioName is then empty and is not read.
struct ClipCase {
    const char* name;
    const char* encoder;  // ffmpeg arguments that make the clip
    const char* format;   // ffmpeg's name of the raw stream format
    int codec;
    int audioCodec;
    const char* audioName;  // ffprobe's name of the audio codec
};

// -bf 0 and bframes=0 keep B-frames out, so frames come in presentation order and each pts is
// kStart plus i frame ticks. -g 10 and keyint=10 give the 20-frame clip more than one key frame.
const ClipCase kCases[] = {
    {"H264", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 10 -x264-params aud=1", "h264", av::kCodecH264,
     0, ""},
    {"H264WithAlaw", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 10 -x264-params aud=1", "h264",
     av::kCodecH264, av::kCodecPcmAlaw, "pcm_alaw"},
    {"Hevc", "-c:v libx265 -pix_fmt yuv420p -x265-params bframes=0:keyint=10:aud=1:log-level=error",
     "hevc", av::kCodecHevc, 0, ""},
    {"HevcWithMulaw",
     "-c:v libx265 -pix_fmt yuv420p -x265-params bframes=0:keyint=10:aud=1:log-level=error", "hevc",
     av::kCodecHevc, av::kCodecPcmMulaw, "pcm_mulaw"},
};

// Test names and messages show the case's name only.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// Parameterised over kCases; the scratch folder holds the clip, the muxed stream and ffmpeg's
// copies for one test.
class FfmpegProgramStream : public ::testing::TestWithParam<ClipCase> {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
    }

    // Encodes kFrames frames of ffmpeg's test pattern into a raw clip in the case's format. A
    // failing ffmpeg is only an EXPECT, so the test goes on with whatever bytes were read.
    std::vector<testsupport::AccessUnit> makeClip(const ClipCase& c) {
        const std::string clip = dir.file("clip.es");
        std::string log;
        const int status = testsupport::run(
            "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 "
            "-frames:v " +
                std::to_string(kFrames) + " " + c.encoder + " -f " + c.format + " -y '" + clip +
                "'",
            &log);
        EXPECT_EQ(0, status) << log;
        clipBytes = testsupport::readBytes(clip);
        // The clip's raw bytes stay in clipBytes for the byte-for-byte checks; the split into
        // access units follows HEVC rules only for HEVC cases.
        return testsupport::splitAccessUnits(clipBytes, c.codec == av::kCodecHevc);
    }

    // The clip's frames, with G.711 units of 20 ms interleaved by time when asked.
    Bytes muxProgramStream(const ClipCase& c, const std::vector<testsupport::AccessUnit>& frames) {
        av::PSMuxer muxer;
        EXPECT_TRUE(muxer.setCodec(c.codec, c.audioCodec));
        Bytes stream;
        uint8_t* out = nullptr;
        int size = 0;
        if (c.audioCodec != 0) {
            // FFmpeg names G.711 in a program stream only behind this header.
            EXPECT_TRUE(muxer.getStreamHeader(&out, &size));
            stream.insert(stream.end(), out, out + size);
        }
        const Bytes silence(kAudioUnitSize, c.audioCodec == av::kCodecPcmAlaw ? 0xD5 : 0xFF);
        // Audio starts on the same clock value as the first video frame.
        int64_t audioPts = kStart;
        for (size_t i = 0; i < frames.size(); ++i) {
            // The video frame first: FFmpeg reads the audio codec from the stream map
            // that comes with a key frame.
            const int64_t pts = kStart + static_cast<int64_t>(i) * kFrameTicks;
            const auto& frame = frames[i];
            // out and size are overwritten by every mux call, so each result is appended to stream
            // before the next call.
            EXPECT_TRUE(muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()),
                                       frame.key, pts, &out, &size));
            stream.insert(stream.end(), out, out + size);
            // This emits audio until it reaches the next frame's pts. For frame 0 (pts 90000, next
            // 93600), units go out at 90000 and 91800 and the loop stops at 93600. That makes two
            // units per frame and 40 for the clip.
            while (c.audioCodec != 0 && audioPts < pts + kFrameTicks) {
                EXPECT_TRUE(muxer.muxAudio(silence.data(), static_cast<int>(silence.size()),
                                           audioPts, &out, &size));
                stream.insert(stream.end(), out, out + size);
                audioPts += kAudioTicks;
            }
        }
        return stream;
    }

    // The video stream `ffmpeg -c copy` copies out of the program stream, in the
    // clip's raw format; empty (and a failure) when ffmpeg fails.
    Bytes copyOutVideo(const ClipCase& c, const Bytes& stream) {
        const std::string ps = dir.file("x.ps");
        EXPECT_TRUE(testsupport::writeBytes(ps, stream));
        const std::string copy = dir.file("copy.es");
        std::string text;
        // -map 0:v takes only the video stream, and -c copy writes its bytes out without decoding.
        const int status =
            testsupport::run("ffmpeg -nostdin -v error -i '" + ps + "' -map 0:v -c copy -f " +
                                 c.format + " -y '" + copy + "'",
                             &text);
        EXPECT_EQ(0, status) << text;
        return status == 0 ? testsupport::readBytes(copy) : Bytes();
    }

    testsupport::ScratchFolder dir;
    Bytes clipBytes;
};

TEST_P(FfmpegProgramStream, FfprobeReadsCodecSizeFramesAndStartTimes) {
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    // The clip must split into one access unit per encoded frame and begin with a key frame.
    // Otherwise the counts and key flags checked below would not line up.
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
    ASSERT_TRUE(frames[0].key);
    const std::string ps = dir.file("x.ps");
    ASSERT_TRUE(testsupport::writeBytes(ps, muxProgramStream(c, frames)));

    std::string text;
    const auto streams = testsupport::probeStreams(
        ps, "codec_type,codec_name,width,height,nb_read_frames,start_time,sample_rate,channels",
        &text);
    const auto* video = testsupport::findStream(streams, "video");
    ASSERT_NE(nullptr, video) << text;
    EXPECT_EQ(c.format, video->at("codec_name")) << text;
    EXPECT_EQ("160", video->at("width"));
    EXPECT_EQ("120", video->at("height"));
    EXPECT_EQ(std::to_string(kFrames), video->at("nb_read_frames"));
    // kStart is 90000 ticks of the 90 kHz clock, which ffprobe shows as one second.
    EXPECT_EQ("1.000000", video->at("start_time"));
    const auto* audio = testsupport::findStream(streams, "audio");
    if (c.audioCodec == 0) {
        EXPECT_EQ(nullptr, audio) << text;
    } else {
        ASSERT_NE(nullptr, audio) << text;
        EXPECT_EQ(c.audioName, audio->at("codec_name"));
        EXPECT_EQ("8000", audio->at("sample_rate"));
        EXPECT_EQ("1", audio->at("channels"));
        EXPECT_EQ("1.000000", audio->at("start_time"));
    }
}

// At -v warning ffmpeg prints warnings as well as errors, so an empty log together with exit code
// 0 means the decode raised neither.
TEST_P(FfmpegProgramStream, FfmpegDecodesWithoutAWord) {
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    const std::string ps = dir.file("x.ps");
    ASSERT_TRUE(testsupport::writeBytes(ps, muxProgramStream(c, frames)));
    std::string text;
    EXPECT_EQ(0, testsupport::run("ffmpeg -nostdin -v warning -i '" + ps + "' -f null -", &text));
    EXPECT_EQ("", text);
}

// FFmpeg's copy of the video and the parser's frames are both the clip, byte for byte.
TEST_P(FfmpegProgramStream, ParserFramesEqualWhatFfmpegExtracts) {
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    const Bytes stream = muxProgramStream(c, frames);
    const Bytes extracted = copyOutVideo(c, stream);

    av::PsParser parser;
    Bytes parsed;
    std::vector<av::PsPacket> video;
    std::vector<int64_t> pts;
    std::vector<int> keys;
    int audioUnits = 0;
    av::PsPacket packet;
    // Type 0 is video, whose payloads are joined into one stream with their pts and key bit (flags
    // bit 0). Any other type counts as an audio unit.
    auto take = [&](const av::PsPacket& p) {
        if (p.type == 0) {
            parsed.insert(parsed.end(), p.data, p.data + p.size);
            pts.push_back(p.pts);
            keys.push_back(p.flags & 1);
        } else {
            ++audioUnits;
        }
    };
    // The stream goes in 1024-byte chunks, so packets straddle chunk boundaries. After each chunk,
    // parse(nullptr, 0) is called until it returns false, taking packets that are already
    // buffered.
    for (size_t pos = 0; pos < stream.size(); pos += 1024) {
        const size_t n = std::min<size_t>(1024, stream.size() - pos);
        for (bool got = parser.parse(stream.data() + pos, n, packet); got;
             got = parser.parse(nullptr, 0, packet)) {
            take(packet);
        }
    }
    // flush hands over what the parser still holds after the last chunk.
    while (parser.flush(packet)) {
        take(packet);
    }
    EXPECT_TRUE(parsed == extracted) << parsed.size() << " vs " << extracted.size();
    // The parser's output must be the clip with each start code widened to four bytes, the same
    // bytes ffmpeg copies out.
    EXPECT_TRUE(parsed == testsupport::withFourByteStartCodes(clipBytes));
    ASSERT_EQ(static_cast<size_t>(kFrames), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        // For example, frame 3 must carry 90000 + 3 × 3600 = 100800.
        EXPECT_EQ(kStart + static_cast<int64_t>(i) * kFrameTicks, pts[i]) << i;
        EXPECT_EQ(frames[i].key ? 1 : 0, keys[i]) << i;
    }
    EXPECT_EQ(c.codec, parser.getFormat().codec);
    EXPECT_EQ(c.audioCodec, parser.getFormat().audioCodec);
    EXPECT_EQ(c.audioCodec != 0, audioUnits > 0);
}

// A reader that cuts units only at 00 00 00 01 finds every unit of the stream
// FFmpeg copies out, though the encoder wrote most of them behind 00 00 01.
TEST_P(FfmpegProgramStream, CopiedOutVideoHasFourByteStartCodesOnly) {
    // Widening adds one byte for each three-byte start code. Requiring more than one added byte
    // per frame makes sure the clip really has short codes to widen.
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    const Bytes widened = testsupport::withFourByteStartCodes(clipBytes);
    ASSERT_GT(widened.size(), clipBytes.size() + frames.size()) << "the clip has few short codes";
    const Bytes extracted = copyOutVideo(c, muxProgramStream(c, frames));
    // A stream equal to its own widening has no three-byte start code left.
    EXPECT_TRUE(extracted == testsupport::withFourByteStartCodes(extracted));
    EXPECT_TRUE(extracted == widened) << extracted.size() << " vs " << widened.size();
}

INSTANTIATE_TEST_SUITE_P(Clips, FfmpegProgramStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
