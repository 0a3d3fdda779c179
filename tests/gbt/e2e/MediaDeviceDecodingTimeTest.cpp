/*
 * Encodes a 30-frame H.264 clip with B-frames, feeds each frame to a CGbtMediaDevice with
 * microsecond presentation and decoding stamps, and writes the collected program stream to a
 * scratch file. SetUp does this once per test. Each test then reads that one file: ffprobe must
 * report every frame's pts and dts on the 90 kHz clock, ffmpeg must decode it without printing
 * anything, and GStreamer must demux and decode all 30 pictures. The fixture skips when ffmpeg or
 * ffprobe is missing.
 */
#include <gtest/gtest.h>

#include "../MediaDeviceTestSupport.h"
#include "CGbtMediaDevice.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

constexpr int kFrames = 30;
constexpr int64_t kStartUs = 1000000;  // the stream starts at 1 s

// A clip with B-frames through a media device, fed as an application that knows
// each frame's decoding time feeds it: microsecond stamps, DTS flag.
class MediaDeviceDecodingTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
        std::string log;
        frames =
            testsupport::makeTimedClip(dir.path(), "testsrc=size=160x120:rate=25", kFrames,
                                       "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 12", "h264", &log);
        ASSERT_EQ(static_cast<size_t>(kFrames), frames.size()) << log;
        // At least one frame must have pts different from dts. Without that, the stream could not
        // tell decoding time from presentation time and the tests would prove nothing about the
        // DTS flag.
        bool reordered = false;
        for (const auto& f : frames) {
            reordered |= f.pts != f.dts;
        }
        ASSERT_TRUE(reordered) << "the clip has no B-frames";
        ps = dir.file("b.ps");
        ASSERT_TRUE(testsupport::writeBytes(ps, writeThroughDevice()));
    }

    // Turns 90 kHz ticks into microseconds on a stream that starts at 1 s, since 1000000 / 90000 =
    // 100 / 9. For example, 3600 ticks becomes 1000000 + 40000 = 1040000 µs.
    static int64_t toUs(int64_t ticks) { return kStartUs + ticks * 100 / 9; }
    // The expected 90 kHz value goes through the same truncating microsecond step as the packet
    // fed to the device. For example, 1 tick becomes 1000011 µs, and 1000011 * 9 / 100 = 90000,
    // not 90001.
    static int64_t to90k(int64_t ticks) { return toUs(ticks) * 9 / 100; }

    Bytes writeThroughDevice() {
        gbt::CGbtMediaDevice device;
        auto sink = std::make_shared<devicetest::CollectingSink>();
        // Video only (audio codec 0), with microsecond clocks.
        const MFormat format = devicetest::makeFormat(MCODEC_H264, 0, 1000000, 1000000);
        EXPECT_TRUE(device.setMediaFormat(&format));
        device.addSink(sink);
        for (const auto& f : frames) {
            MPacket packet =
                devicetest::makePacket(MPACKET_VIDEO, f.bytes, toUs(f.pts),
                                       MPACKET_FLAG_DTS | (f.key ? MPACKET_FLAG_KEY : 0));
            // makePacket takes only the presentation time, so the decoding time is set afterwards;
            // MPACKET_FLAG_DTS above marks it as present.
            packet.dts = toUs(f.dts);
            EXPECT_TRUE(device.inputPacket(&packet));
        }
        // Expects one delivered packet per input frame; their concatenation in order is the
        // program stream.
        const auto delivered = sink->waitFor(frames.size());
        EXPECT_EQ(frames.size(), delivered.size());
        return devicetest::concatenate(delivered);
    }

    testsupport::ScratchFolder dir;
    std::vector<testsupport::TimedFrame> frames;
    std::string ps;
};

TEST_F(MediaDeviceDecodingTime, FfprobeReadsEveryFramesPresentationAndDecodingTime) {
    std::string text;
    ASSERT_EQ(0,
              testsupport::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts "
                               "-of compact=p=0 '" +
                                   ps + "'",
                               &text))
        << text;
    const auto packets = testsupport::parseStreams(text);
    ASSERT_EQ(frames.size(), packets.size()) << text;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // ffprobe's stamps include the 1 s start offset, so frame i is compared with to90k of its
        // own ticks rather than with the raw ticks.
        EXPECT_EQ(std::to_string(to90k(frames[i].pts)), packets[i].at("pts"));
        EXPECT_EQ(std::to_string(to90k(frames[i].dts)), packets[i].at("dts"));
    }
}

TEST_F(MediaDeviceDecodingTime, FfmpegDecodesWithoutAWord) {
    std::string text;
    EXPECT_EQ(0, testsupport::run("ffmpeg -nostdin -v warning -i '" + ps + "' -f null -", &text));
    // Any warning ffmpeg prints fails the test, not only a failing exit status.
    EXPECT_EQ("", text);
}

TEST_F(MediaDeviceDecodingTime, GstreamerDemuxesAndDecodesEveryPicture) {
    if (!testsupport::haveGstreamerDecoders()) {
        GTEST_SKIP() << "GStreamer with mpegpsdemux and avdec_h264 is not installed";
    }
    std::string log;
    EXPECT_EQ(kFrames, testsupport::gstreamerPictures(ps, dir.path(), false, 160, 120, &log))
        << log;
    // GStreamer may decode all pictures and still log a warning; that counts as a failure too.
    EXPECT_EQ(std::string::npos, log.find("WARNING")) << log;
}

}  // namespace
