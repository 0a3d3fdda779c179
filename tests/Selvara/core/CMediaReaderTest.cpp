#include "CMediaReader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CountingGate.h"

#include "FfmpegUtil.h"
#include "GatewayClips.h"
#include "LogCapture.h"
#include "MediaRecords.h"
#include "TestSupport.h"

namespace gateway_test {
namespace {

using av::CMediaReader;

/// One packet as the reader handed it out.
struct ReadPacket {
    int stream = 0;
    std::string bytes;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
};

/// Everything a source gives until its end.
struct ReadAll {
    std::vector<ReadPacket> packets;
    int skipped = 0;
    int end = 0;  ///< the result that ended the reading
};

ReadAll readAll(CMediaReader& reader) {
    ReadAll all;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          &ffmpeg::Util::freePacket);
    for (int i = 0; i < 10000; ++i) {
        const int rc = reader.readPacket(*packet);
        if (rc == CMediaReader::kSkipped) {
            ++all.skipped;
            continue;
        }
        if (rc != 0) {
            all.end = rc;
            break;
        }
        ReadPacket read;
        read.stream = packet->stream_index;
        read.bytes.assign(reinterpret_cast<const char*>(packet->data),
                          static_cast<size_t>(packet->size));
        read.pts = packet->pts;
        read.dts = packet->dts;
        read.duration = packet->duration;
        read.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        all.packets.push_back(std::move(read));
        av_packet_unref(packet.get());
    }
    return all;
}

std::vector<ReadPacket> ofStream(const ReadAll& all, int stream) {
    std::vector<ReadPacket> chosen;
    std::copy_if(all.packets.begin(), all.packets.end(), std::back_inserter(chosen),
                 [stream](const ReadPacket& p) { return p.stream == stream; });
    return chosen;
}

int64_t earliestPts(const std::vector<ReadPacket>& packets) {
    int64_t earliest = INT64_MAX;
    for (const ReadPacket& p : packets) {
        if (p.pts != AV_NOPTS_VALUE) {
            earliest = std::min(earliest, p.pts);
        }
    }
    return earliest;
}

/// Waits at most 10 s until a caller waits at the gate, which has no event for it.
bool someoneWaitsAt(const CountingGate& gate) {
    for (int i = 0; i < 10000; ++i) {
        if (gate.waiting() > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool isReady(std::future<int>& result) {
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class CMediaReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg"})) {
            GTEST_SKIP() << "ffmpeg makes the clips; it is not installed";
        }
    }

    /// The clip's path; a failure of the test when ffmpeg could not make it.
    static std::string clip(const std::string& name) {
        const std::string path = GatewayClips::path(name);
        EXPECT_FALSE(path.empty()) << GatewayClips::log();
        return path;
    }
};

TEST_F(CMediaReaderTest, EveryContainerGivesAnnexBH264FromTimeZeroWithItsAudio) {
    struct Case {
        const char* clip;
        int audioCodec;
        bool dataTrack;
    } cases[] = {
        {"h264_aac.mp4", MCODEC_AAC, false},
        {"h264_pcma.mkv", MCODEC_PCMA, false},
        {"h264_pcma.flv", MCODEC_PCMA, false},
        {"h264_data.ts", MCODEC_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        CMediaReader reader;
        ASSERT_EQ(0, reader.open(clip(c.clip), ""));
        EXPECT_TRUE(reader.isOpen());
        EXPECT_FALSE(reader.isLive());
        av::MediaFormat format;
        ASSERT_TRUE(reader.getFormat(format));
        EXPECT_EQ(MCODEC_H264, format.codec);
        EXPECT_EQ(GatewayClips::kWidth, format.width);
        EXPECT_EQ(GatewayClips::kHeight, format.height);
        EXPECT_EQ(25, format.framerate);
        EXPECT_EQ(1000000, format.clockRate);
        EXPECT_EQ(std::vector<int>({7, 8}), nalTypes(format.prop)) << "SPS and PPS, Annex B";
        EXPECT_EQ(c.audioCodec, format.audioCodec);
        EXPECT_GT(format.duration, 1500);
        EXPECT_TRUE(reader.isSeekable());

        const ReadAll all = readAll(reader);
        EXPECT_EQ(CMediaReader::kEnd, all.end);
        const std::vector<ReadPacket> video = ofStream(all, 0);
        ASSERT_EQ(static_cast<size_t>(GatewayClips::kFrames), video.size());
        for (const ReadPacket& frame : video) {
            const std::vector<int> types = nalTypes(frame.bytes);
            ASSERT_FALSE(types.empty()) << "a frame not in Annex-B form";
            const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
            EXPECT_EQ(frame.key, idr);
            if (idr) {
                const auto sps = std::find(types.begin(), types.end(), 7);
                EXPECT_LT(sps - types.begin(),
                          std::find(types.begin(), types.end(), 5) - types.begin())
                    << "an IDR picture without its SPS in front";
            }
        }
        EXPECT_EQ(0, earliestPts(video)) << "times count from the source's start";
        EXPECT_EQ(c.audioCodec != MCODEC_NONE, !ofStream(all, 1).empty());
        EXPECT_EQ(c.dataTrack, all.skipped > 0);
        EXPECT_GE(reader.getCurrentTime(), 1800000);
    }
}

TEST_F(CMediaReaderTest, TheStreamsOfOneSourceShareOneStart) {
    CMediaReader reader;
    ASSERT_EQ(0, reader.open(clip("h264_late_audio.mkv"), ""));
    const ReadAll all = readAll(reader);
    EXPECT_EQ(0, earliestPts(ofStream(all, 0)));
    // Shifted by a start of its own, the audio would begin at 0, half a second early.
    const int64_t audio = earliestPts(ofStream(all, 1));
    EXPECT_GE(audio, 450000);
    EXPECT_LE(audio, 550000);
}

TEST_F(CMediaReaderTest, AFrameWithoutTimesFollowsThePreviousFrameAndAMissingTimeStaysMissing) {
    CMediaReader reader;
    ASSERT_EQ(0, reader.open(clip("h264_raw.h264"), ""));
    const ReadAll all = readAll(reader);
    const std::vector<ReadPacket> video = ofStream(all, 0);
    ASSERT_EQ(static_cast<size_t>(GatewayClips::kFrames), video.size());
    int64_t previous = 0;
    for (const ReadPacket& frame : video) {
        EXPECT_EQ(AV_NOPTS_VALUE, frame.pts);
        EXPECT_EQ(GatewayClips::kFrameUs, frame.duration);
        EXPECT_EQ(previous + frame.duration, frame.dts);
        previous = frame.dts;
    }
    EXPECT_EQ(previous, reader.getCurrentTime());

    // A frame whose container gives a pts but no dts keeps the dts missing rather
    // than get one behind its own pts.
    ASSERT_EQ(0, reader.open(clip("h264_pcma.mkv"), ""));
    for (const ReadPacket& frame : ofStream(readAll(reader), 0)) {
        ASSERT_NE(AV_NOPTS_VALUE, frame.pts);
        if (frame.dts != AV_NOPTS_VALUE) {
            EXPECT_LE(frame.dts, frame.pts);
        }
    }
}

TEST_F(CMediaReaderTest, AReaderThatIsNotOpenRefusesToRead) {
    testsupport::ScratchFolder folder;
    const std::string notMedia = folder.write("notes.txt", "no media in here\n");
    CMediaReader reader;
    for (const std::string& url : {folder.file("missing.mp4"), notMedia}) {
        SCOPED_TRACE(url);
        const int rc = reader.open(url, "");
        EXPECT_TRUE(rc == CMediaReader::kOpenFailed || rc == CMediaReader::kNoStreamInfo) << rc;
        EXPECT_FALSE(reader.isOpen());
        av::MediaPacket packet;
        EXPECT_EQ(CMediaReader::kNotOpen, reader.read(packet));
        EXPECT_EQ(CMediaReader::kNotOpen, reader.play());
        EXPECT_EQ(CMediaReader::kNotOpen, reader.pause());
        EXPECT_EQ(CMediaReader::kNotOpen, reader.seek(0));
    }
    EXPECT_EQ(CMediaReader::kOpenFailed, reader.open(folder.file("missing.mp4"), ""));
}

TEST_F(CMediaReaderTest, TheSharedReadGivesCopiesWithTheirTimesAndKinds) {
    CMediaReader reader;
    ASSERT_EQ(0, reader.open(clip("h264_pcma.flv"), ""));
    av::MediaPacket packet;
    int video = 0;
    int audio = 0;
    int keys = 0;
    for (int i = 0; i < 1000; ++i) {
        const int rc = reader.read(packet);
        if (rc != 0) {
            EXPECT_EQ(CMediaReader::kEnd, rc);
            break;
        }
        ASSERT_FALSE(packet.isEmpty());
        video += packet.isVideo() ? 1 : 0;
        audio += packet.isAudio() ? 1 : 0;
        keys += packet.isVideo() && packet.isKeyFrame() ? 1 : 0;
        EXPECT_GE(packet.pts, 0);
    }
    EXPECT_EQ(GatewayClips::kFrames, video);
    EXPECT_GT(audio, 0);
    EXPECT_EQ(2, keys);
}

// Every probe holds some of its source's decoded pictures until it ends, so readers
// probe in turns: with the only turn taken, a reader waits, probes once it is free,
// and gives up its wait when interrupted.
TEST_F(CMediaReaderTest, AReaderProbesOnlyOnItsTurnAndGivesUpTheWaitWhenInterrupted) {
    const std::string source = clip("h264_pcma.mkv");
    CountingGate gate(1, 60000);
    CMediaReader reader(CMediaReader::kSilenceLimitMs, gate);
    const auto takeTheTurn = [&gate] { return gate.enter([] { return false; }); };

    CountingGate::Turn held = takeTheTurn();
    std::future<int> opened =
        std::async(std::launch::async, [&] { return reader.open(source, ""); });
    ASSERT_TRUE(someoneWaitsAt(gate));
    EXPECT_NE(std::future_status::ready, opened.wait_for(std::chrono::seconds(0)));
    gate.leave(held);
    ASSERT_TRUE(isReady(opened));
    EXPECT_EQ(0, opened.get());
    EXPECT_EQ(0, gate.inside()) << "the reader gave its turn back";

    held = takeTheTurn();
    opened = std::async(std::launch::async, [&] { return reader.open(source, ""); });
    ASSERT_TRUE(someoneWaitsAt(gate));
    reader.interrupt();
    ASSERT_TRUE(isReady(opened));
    EXPECT_EQ(CMediaReader::kNoStreamInfo, opened.get());
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(1, gate.inside());
    gate.leave(held);
}

TEST_F(CMediaReaderTest, AddressesAreLoggedWithoutTheirCredentials) {
    LogCapture log;
    CMediaReader reader;
    // Nothing listens on port 1: the open fails at once.
    EXPECT_NE(0, reader.open("rtsp://admin:S3cretWord@127.0.0.1:1/live", ""));
    EXPECT_NE(std::string::npos, log.lines().find("***@127.0.0.1:1/live")) << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("S3cretWord")) << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("admin")) << log.lines();
}

// FFmpeg's probe decodes a few whole pictures of every camera and frees them right
// after: once a reader exists, a block of a picture's size is mapped on its own and
// given back to the system when freed, also after one such block was freed (when
// the C library would keep the next ones in its heaps for good).
TEST(CMediaReaderMemory, BlocksOfAPicturesSizeAreGivenBackWhenFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the C library's";
#endif
    CMediaReader reader;
    constexpr size_t kPicture = 3 * 1024 * 1024;  // the planes of a 1080p picture
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t mappedBefore = mallinfo2().hblkhd;
        void* volatile picture = std::malloc(kPicture);
        ASSERT_NE(nullptr, picture);
        EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kPicture);
        std::free(picture);
        EXPECT_EQ(mappedBefore, mallinfo2().hblkhd);
    }
}

}  // namespace
}  // namespace gateway_test
