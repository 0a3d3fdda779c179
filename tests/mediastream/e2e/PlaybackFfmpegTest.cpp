/*
 * Plays program-stream records through the media channel and checks what leaves it. SetUp encodes
 * a 50-picture H.264 clip, muxes it into two 25-picture record files, opens them with
 * PsFileStreamSource, wraps that in MStreamMediaChannel, attaches ChannelOutput as sink, plays at
 * scale 4 and waits for the end event before writing the collected bytes to `ps`. The tests then
 * check the order of packets and events and let ffprobe, ffmpeg and GStreamer read the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "CodecName.h"
#include "MStreamMediaChannel.h"
#include "PSMuxer.h"
#include "PsFileStreamSource.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

constexpr int kFrames = 50;  // 2 s at 25 frames per second
// Pictures per record file, so 50 / 25 gives two files.
constexpr int kFilesFrames = 25;

/// What the channel sends on: its program-stream packets and events, in order.
class ChannelOutput : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat& format) override {
        std::lock_guard<std::mutex> lock(mutex);
        codec = format.codec;
    }
    // Each packet adds its bytes to the stream and one 'p' to order, both under the lock.
    int onMediaPacket(av::MediaPacketPtr& packet) override {
        std::lock_guard<std::mutex> lock(mutex);
        stream.insert(stream.end(), packet->data, packet->data + packet->size);
        order.push_back('p');
        return 0;
    }
    // Only the end event is recorded; waking waiters here lets waitForEnd return as soon as it
    // arrives.
    void onMediaEvent(int event) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (event == MEVENT_END) {
            order.push_back('E');
            changed.notify_all();
        }
    }

    /// Waits up to 30 s for the end of the recording.
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers an end that came before the wait began; false means 30 s
        // passed without it.
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return order.find('E') != std::string::npos; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int codec = 0;
    Bytes stream;
    // One 'p' per packet and 'E' per end, in arrival order; the test expects 50 'p' then one 'E',
    // so each picture must leave as a single packet.
    std::string order;
};

// Two record files made by the kit's muxer from an ffmpeg clip, played back through
// the playback source and the stream channel at four times the speed; what the
// channel sends is the program stream a platform receives.
class PlaybackFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(dir.valid());
        std::string log;
        const auto frames =
            testsupport::makeTimedClip(dir.path(), "testsrc=size=160x120:rate=25", kFrames,
                                       "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 25", "h264", &log);
        ASSERT_EQ(static_cast<size_t>(kFrames), frames.size()) << log;
        std::vector<av::PsFileEntry> list;
        for (int f = 0; f < kFrames / kFilesFrames; ++f) {
            av::PSMuxer muxer;
            muxer.setCodec(av::kCodecH264, 0);
            av::MediaPacket packet;
            Bytes record;
            for (int i = f * kFilesFrames; i < (f + 1) * kFilesFrames; ++i) {
                const auto& frame = frames[static_cast<size_t>(i)];
                ASSERT_TRUE(muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()),
                                           frame.key, frame.pts + 90000, frame.dts + 90000,
                                           packet));
                record.insert(record.end(), packet.data, packet.data + packet.size);
            }
            const std::string path = dir.file("record" + std::to_string(f) + ".ps");
            ASSERT_TRUE(testsupport::writeBytes(path, record));
            av::PsFileEntry entry{};
            ASSERT_TRUE(av::PsFileEntry::setPath(entry, path.c_str()));
            // Files get consecutive one-second spans from the same base.
            entry.startTime = 1700000000 + f;
            entry.endTime = entry.startTime + 1;
            entry.duration = 1;
            list.push_back(entry);
        }

        auto source = std::make_shared<av::PsFileStreamSource>();
        source->openRecords(list.data(), static_cast<int>(list.size()), 0, 0);
        ASSERT_EQ(0, source->open("", ""));
        channel = std::make_shared<av::MStreamMediaChannel>(source);
        channel->addSink(output);
        // The codec is checked before play, so the format must reach the sink by the time addSink
        // returns.
        EXPECT_EQ(av::kCodecH264, output->codec);
        channel->setScale(4.0);
        ASSERT_EQ(0, channel->play());
        ASSERT_TRUE(output->waitForEnd());
        // The collected stream is written only after the end event arrived.
        channel->close();
        ps = dir.file("played.ps");
        ASSERT_TRUE(testsupport::writeBytes(ps, output->stream));
    }

    testsupport::ScratchFolder dir;
    std::shared_ptr<av::MStreamMediaChannel> channel;
    std::shared_ptr<ChannelOutput> output = std::make_shared<ChannelOutput>();
    std::string ps;
};

TEST_F(PlaybackFfmpeg, EveryFrameIsPlayedBeforeTheEnd) {
    EXPECT_EQ(std::string(kFrames, 'p') + "E", output->order);
    std::string text;
    ASSERT_EQ(0, testsupport::run("ffprobe -v error -count_frames -show_entries "
                                  "stream=codec_name,width,height,nb_read_frames,start_time "
                                  "-of compact=p=0 '" +
                                      ps + "'",
                                  &text))
        << text;
    const auto streams = testsupport::parseStreams(text);
    ASSERT_EQ(1u, streams.size()) << text;
    EXPECT_EQ("h264", streams[0].at("codec_name"));
    EXPECT_EQ("160", streams[0].at("width"));
    EXPECT_EQ(std::to_string(kFrames), streams[0].at("nb_read_frames"));
    EXPECT_EQ("1.000000", streams[0].at("start_time"));
}

TEST_F(PlaybackFfmpeg, FfmpegAndGstreamerDecodeThePlayedStream) {
    std::string text;
    EXPECT_EQ(0, testsupport::run("ffmpeg -nostdin -v warning -i '" + ps + "' -f null -", &text));
    EXPECT_EQ("", text);
    // The GStreamer check is skipped only after the ffmpeg check has run.
    if (!testsupport::haveGstreamerDecoders()) {
        GTEST_SKIP() << "GStreamer with mpegpsdemux and the decoders is not installed";
    }
    std::string log;
    EXPECT_EQ(kFrames, testsupport::gstreamerPictures(ps, dir.path(), false, 160, 120, &log))
        << log;
}

}  // namespace
