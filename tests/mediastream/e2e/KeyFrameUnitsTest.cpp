/*
 * Encodes a 20-picture test clip whose key frames are cut into several slices, muxes each coded
 * picture into one program stream with PSMuxer, and checks that ffmpeg, ffprobe and GStreamer each
 * find every picture. SetUp runs before each test and builds the file at `ps` in the scratch
 * folder; both tests only read it. Every test runs once for each case.
 */
#include <gtest/gtest.h>

#include "CodecName.h"
#include "PSMuxer.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// Both the number of pictures asked of the encoder and the exact count each decoder must report.
constexpr int kFrames = 20;

struct SliceCase {
    const char* name;
    const char* encoder;  // ffmpeg arguments: key frames of several slices each
    const char* format;
    int codec;
};

// A key frame every five pictures (-g 5, keyint=5) gives four multi-slice key frames in 20
// pictures; with no B-frames, decoding and display order agree.
const SliceCase kCases[] = {
    {"H264FourSlices", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 5 -x264-params slices=4", "h264",
     av::kCodecH264},
    {"HevcTwoSlicesWithSei",
     "-c:v libx265 -pix_fmt yuv420p "
     "-x265-params bframes=0:keyint=5:slices=2:repeat-headers=1:log-level=error",
     "hevc", av::kCodecHevc},
};

// Lets gtest print a case by its name.
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

// Key frames leave with a PES for each unit before the first slice and one for all
// of their slices; receivers must still find every picture.
class KeyFrameUnits : public ::testing::TestWithParam<SliceCase> {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
        const SliceCase& c = GetParam();
        std::string log;
        const auto frames = testsupport::makeTimedClip(dir.path(), "testsrc=size=160x120:rate=25",
                                                       kFrames, c.encoder, c.format, &log);
        ASSERT_EQ(static_cast<size_t>(kFrames), frames.size()) << log;
        av::PSMuxer muxer;
        ASSERT_TRUE(muxer.setCodec(c.codec, 0));
        av::MediaPacket packet;
        Bytes stream;
        for (const auto& f : frames) {
            // Adding 90000 at 90 kHz shifts every stamp by one second; a failed call stops SetUp
            // before that packet is appended.
            ASSERT_TRUE(muxer.muxVideo(f.bytes.data(), static_cast<int>(f.bytes.size()), f.key,
                                       f.pts + 90000, f.dts + 90000, packet));
            stream.insert(stream.end(), packet.data, packet.data + packet.size);
        }
        ps = dir.file("slices.ps");
        ASSERT_TRUE(testsupport::writeBytes(ps, stream));
    }

    testsupport::ScratchFolder dir;
    std::string ps;
};

TEST_P(KeyFrameUnits, FfmpegDecodesEveryPictureWithoutAWord) {
    std::string text;
    EXPECT_EQ(0, testsupport::run("ffmpeg -nostdin -v warning -i '" + ps + "' -f null -", &text));
    // At -v warning ffmpeg prints only warnings and errors, so any output at all fails the test.
    EXPECT_EQ("", text);
    ASSERT_EQ(0,
              testsupport::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                               "-of compact=p=0 '" +
                                   ps + "'",
                               &text))
        << text;
    // With compact=p=0 ffprobe prints the count as nb_read_frames=N.
    EXPECT_NE(std::string::npos, text.find("nb_read_frames=" + std::to_string(kFrames))) << text;
}

TEST_P(KeyFrameUnits, GstreamerDecodesEveryPicture) {
    if (!testsupport::haveGstreamerDecoders()) {
        GTEST_SKIP() << "GStreamer with mpegpsdemux and the decoders is not installed";
    }
    std::string log;
    // The codec picks the HEVC or H.264 pipeline; 160 by 120 is the picture size the raw output is
    // divided by.
    EXPECT_EQ(kFrames, testsupport::gstreamerPictures(
                           ps, dir.path(), GetParam().codec == av::kCodecHevc, 160, 120, &log))
        << log;
    EXPECT_EQ(std::string::npos, log.find("WARNING")) << log;
}

INSTANTIATE_TEST_SUITE_P(Clips, KeyFrameUnits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SliceCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
