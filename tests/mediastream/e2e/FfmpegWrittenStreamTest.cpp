#include <gtest/gtest.h>

#include "PsParser.h"
#include "TestSupport.h"

// The parser reads program streams that it did not write: FFmpeg's, with B-frames
// (PTS and DTS), padding packets, stuffing and its own system header. FFmpeg packs
// small frames together into one PES packet, so the parser's frames (PES packets of
// one time stamp) are compared by their bytes, not counted.
namespace {

using testsupport::Bytes;

TEST(FfmpegWrittenStream, ParserCarriesEveryVideoByteThatFfmpegExtracts) {
    if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    testsupport::ScratchFolder dir;
    ASSERT_TRUE(dir.valid());
    const std::string ps = dir.file("x.vob");
    const std::string copy = dir.file("copy.h264");
    std::string text;
    ASSERT_EQ(0,
              testsupport::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25 "
                               "-frames:v 20 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 10 "
                               "-x264-params aud=1 -f vob -y '" +
                                   ps + "'",
                               &text))
        << text;
    ASSERT_EQ(0, testsupport::run("ffmpeg -nostdin -v error -i '" + ps +
                                      "' -map 0:v -c copy -f h264 -y '" + copy + "'",
                                  &text))
        << text;
    const Bytes stream = testsupport::readBytes(ps);
    const Bytes extracted = testsupport::readBytes(copy);
    ASSERT_FALSE(extracted.empty());

    av::PsParser parser;
    av::PsPacket packet;
    Bytes parsed;
    auto take = [&](const av::PsPacket& p) {
        if (p.type == 0) {
            parsed.insert(parsed.end(), p.data, p.data + p.size);
        }
    };
    for (size_t pos = 0; pos < stream.size(); pos += 1024) {
        const size_t n = std::min<size_t>(1024, stream.size() - pos);
        for (bool got = parser.parse(stream.data() + pos, n, packet); got;
             got = parser.parse(nullptr, 0, packet)) {
            take(packet);
        }
    }
    while (parser.flush(packet)) {
        take(packet);
    }
    EXPECT_TRUE(parsed == extracted) << parsed.size() << " vs " << extracted.size();
}

}  // namespace
