/*
 * Makes short H.264 or HEVC elementary streams with ffmpeg and splits them into access units. It
 * feeds them, with optional G.711 silence interleaved, to a CGbtMediaDevice on microsecond clocks
 * and collects the program stream through a sink. Each kCases entry sets the encoder arguments,
 * ffmpeg's raw format, the video codec and the optional audio codec with ffprobe's name for it.
 * The tests check with ffprobe the codec, size, frame count, start times and audio parameters, and
 * check that ffmpeg decodes the stream silently. The fixture skips when ffmpeg or ffprobe is
 * missing.
 */
#include <gtest/gtest.h>

#include "../MediaDeviceTestSupport.h"
#include "CGbtMediaDevice.h"
#include "PSMuxer.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

constexpr int kFrames = 20;
constexpr int64_t kStartUs = 1000000;    // the stream starts at 1 s
constexpr int64_t kFrameUs = 40000;      // 25 frames per second
constexpr int64_t kAudioUnitUs = 20000;  // 20 ms of G.711
constexpr size_t kAudioUnitSize = 160;   // 20 ms at 8000 Hz

// An audioCodec of 0 means a video-only case; audioName is then empty and no audio stream is
// expected.
struct ClipCase {
    const char* name;
    const char* encoder;  // ffmpeg arguments that make the clip
    const char* format;   // ffmpeg's name of the raw stream format
    int codec;
    int audioCodec;
    const char* audioName;  // ffprobe's name of the audio codec
};

// No case uses B-frames, so input order is presentation order and the frames can be stamped 40 ms
// apart as they come. The H.264 cases use a keyframe interval of 10 through -g and the HEVC cases
// through keyint, and every case sets aud=1 so the encoder emits access unit delimiters.
const ClipCase kCases[] = {
    {"H264", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 10 -x264-params aud=1", "h264", MCODEC_H264, 0,
     ""},
    {"H264WithAlaw", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 10 -x264-params aud=1", "h264",
     MCODEC_H264, MCODEC_PCMA, "pcm_alaw"},
    {"Hevc", "-c:v libx265 -pix_fmt yuv420p -x265-params bframes=0:keyint=10:aud=1:log-level=error",
     "hevc", MCODEC_HEVC, 0, ""},
    {"HevcWithMulaw",
     "-c:v libx265 -pix_fmt yuv420p -x265-params bframes=0:keyint=10:aud=1:log-level=error", "hevc",
     MCODEC_HEVC, MCODEC_PCMU, "pcm_mulaw"},
};

// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// A media device fed as the gateway feeds it (microsecond time stamps, clock rate
// 1000000 for video and audio), its program stream collected by a media sink.
class MediaDeviceFfmpeg : public ::testing::TestWithParam<ClipCase> {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
    }

    std::vector<testsupport::AccessUnit> makeClip(const ClipCase& c) {
        const std::string clip = dir.file("clip.es");
        std::string log;
        EXPECT_EQ(0, testsupport::run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 "
                                      "-frames:v " +
                                          std::to_string(kFrames) + " " + c.encoder + " -f " +
                                          c.format + " -y '" + clip + "'",
                                      &log))
            << log;
        // The second argument selects HEVC rather than H.264 splitting of the elementary stream.
        return testsupport::splitAccessUnits(testsupport::readBytes(clip), c.codec == MCODEC_HEVC);
    }

    // The frames through a media device, G.711 units of 20 ms after each frame.
    Bytes writeThroughDevice(const ClipCase& c,
                             const std::vector<testsupport::AccessUnit>& frames) {
        gbt::CGbtMediaDevice device;
        auto sink = std::make_shared<devicetest::CollectingSink>();
        const MFormat format = devicetest::makeFormat(c.codec, c.audioCodec, 1000000, 1000000);
        EXPECT_TRUE(device.setMediaFormat(&format));
        device.addSink(sink);

        // 0xD5 is the A-law silence byte and 0xFF the µ-law one; 160 bytes is 20 ms at 8000 Hz.
        const Bytes silence(kAudioUnitSize, c.audioCodec == MCODEC_PCMA ? 0xD5 : 0xFF);
        size_t written = 0;
        int64_t audioUs = kStartUs;
        for (size_t i = 0; i < frames.size(); ++i) {
            // Frame i is stamped at 1 s + i * 40 ms, so frame 0 is at 1000000 µs and frame 1 at
            // 1040000 µs.
            const int64_t us = kStartUs + static_cast<int64_t>(i) * kFrameUs;
            const MPacket frame = devicetest::makePacket(MPACKET_VIDEO, frames[i].bytes, us,
                                                         frames[i].key ? MPACKET_FLAG_KEY : 0);
            EXPECT_TRUE(device.inputPacket(&frame));
            ++written;
            // After each frame, adds audio until the audio clock reaches the next frame's time.
            // Frame 0 at 1000000 µs gets units at 1000000 and 1020000 µs, leaving audioUs at
            // 1040000. That makes 2 units per frame and 20 + 40 = 60 inputs for 20 frames.
            while (c.audioCodec != 0 && audioUs < us + kFrameUs) {
                // FFmpeg marks every audio packet key; the gateway passes that on.
                const MPacket unit =
                    devicetest::makePacket(MPACKET_AUDIO, silence, audioUs, MPACKET_FLAG_KEY);
                EXPECT_TRUE(device.inputPacket(&unit));
                ++written;
                audioUs += kAudioUnitUs;
            }
        }
        // written counts every video and audio input, and the device is expected to deliver one
        // packet for each.
        const auto delivered = sink->waitFor(written);
        EXPECT_EQ(written, delivered.size());
        Bytes stream;
        // The stream header goes in front only when there is audio; video-only cases are the
        // delivered packets alone.
        if (c.audioCodec != 0) {
            // FFmpeg names G.711 in a program stream only behind this header.
            av::PSMuxer header;
            uint8_t* out = nullptr;
            int size = 0;
            EXPECT_TRUE(header.getStreamHeader(&out, &size));
            stream.assign(out, out + size);
        }
        const Bytes packets = devicetest::concatenate(delivered);
        stream.insert(stream.end(), packets.begin(), packets.end());
        return stream;
    }

    testsupport::ScratchFolder dir;
};

// The stream was fed from 1000000 µs, so ffprobe must show a start time of exactly 1 s for video
// and for audio.
TEST_P(MediaDeviceFfmpeg, FfprobeReadsCodecSizeFramesAnd90kHzStartTimes) {
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
    ASSERT_TRUE(frames[0].key);
    const std::string ps = dir.file("x.ps");
    ASSERT_TRUE(testsupport::writeBytes(ps, writeThroughDevice(c, frames)));

    std::string text;
    const auto streams = testsupport::probeStreams(
        ps, "codec_type,codec_name,width,height,nb_read_frames,start_time,sample_rate,channels",
        &text);
    const testsupport::StreamFields* video = testsupport::findStream(streams, "video");
    ASSERT_NE(nullptr, video) << text;
    EXPECT_EQ(c.format, video->at("codec_name")) << text;
    EXPECT_EQ("160", video->at("width"));
    EXPECT_EQ("120", video->at("height"));
    EXPECT_EQ(std::to_string(kFrames), video->at("nb_read_frames"));
    EXPECT_EQ("1.000000", video->at("start_time"));
    const testsupport::StreamFields* audio = testsupport::findStream(streams, "audio");
    if (c.audioCodec == 0) {
        EXPECT_EQ(nullptr, audio) << text;
    } else {
        ASSERT_NE(nullptr, audio) << text;
        EXPECT_EQ(c.audioName, audio->at("codec_name"));
        EXPECT_EQ("8000", audio->at("sample_rate"));
        EXPECT_EQ("1", audio->at("channels"));
        EXPECT_EQ("1.000000", audio->at("start_time"));  // the video's clock, not 8 kHz
    }
}

TEST_P(MediaDeviceFfmpeg, FfmpegDecodesWithoutAWord) {
    const ClipCase& c = GetParam();
    const auto frames = makeClip(c);
    const std::string ps = dir.file("x.ps");
    ASSERT_TRUE(testsupport::writeBytes(ps, writeThroughDevice(c, frames)));
    std::string text;
    EXPECT_EQ(0, testsupport::run("ffmpeg -nostdin -v warning -i '" + ps + "' -f null -", &text));
    EXPECT_EQ("", text);
}

// Each test name is suffixed with the case name, such as
// Clips/MediaDeviceFfmpeg.FfmpegDecodesWithoutAWord/HevcWithMulaw.
INSTANTIATE_TEST_SUITE_P(Clips, MediaDeviceFfmpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
