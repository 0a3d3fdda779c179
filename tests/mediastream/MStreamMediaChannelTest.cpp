/*
 * Wraps a FakeSource in av::MStreamMediaChannel and collects what the channel sends to a
 * CollectingSink. The test plays the source's side by calling the sink the channel registered. The
 * tests cover repackaging frames as program stream packets on the 90 kHz clock, converting stamps,
 * dropping audio, forwarding controls and detaching on close or destruction. The channel must be
 * built after source->format is set, because attaching the sink pushes that format.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../gbt/MediaDeviceTestSupport.h"
#include "MStreamMediaChannel.h"
#include "RecordFiles.h"

namespace {

using records::Bytes;

/// A stream source that notes what the channel asks of it and lets the test play
/// the source's part (format, packets, events) through the sink it was given.
class FakeSource : public MStreamSource {
public:
    // Only the URL is recorded; the second argument is ignored.
    int open(const char* url, const char*) override {
        calls.push_back(std::string("open:") + url);
        return 0;
    }
    void close() override { calls.push_back("close"); }
    bool isOpen() override { return true; }
    const char* getUrl() override { return ""; }
    // The format reaches the channel only through onMediaFormat in setSink, never through this
    // call.
    bool getFormat(MFormat*) override { return false; }
    int play() override { return note("play"); }
    int pause() override { return note("pause"); }
    int stop() override { return note("stop"); }
    int getState() override { return 0; }
    // The format is handed over as soon as a sink arrives, so the channel has it before any
    // packet. A null sink is recorded as "nosink" and pushes nothing.
    void setSink(MStreamSink* given) override {
        sink = given;
        calls.push_back(given != nullptr ? "sink" : "nosink");
        if (given != nullptr) {
            given->onMediaFormat(&format);
        }
    }
    bool isLive() override { return live; }
    int getDuration() override { return 4000; }
    int64_t getCurrentTime() override { return 1234; }
    bool isSeekable() override { return true; }
    int seek(int64_t pts) override { return note("seek:" + std::to_string(pts)); }
    int setScale(double scale) override { return note("scale:" + std::to_string(scale)); }
    double getScale() override { return 2.0; }
    int seekRange(int64_t pts, int64_t end) override {
        return note("range:" + std::to_string(pts) + "," + std::to_string(end));
    }

    // Records the call and reports 0, which the control tests expect back from the channel.
    int note(const std::string& call) {
        calls.push_back(call);
        return 0;
    }

    MFormat format{};
    MStreamSink* sink = nullptr;
    bool live = false;
    std::vector<std::string> calls;
};

class MStreamMediaChannelTest : public ::testing::Test {
protected:
    void attach(int codec, int audioCodec, int clockRate, int audioClockRate) {
        source->format = devicetest::makeFormat(codec, audioCodec, clockRate, audioClockRate);
        // The constructor is expected to register the channel as the source's sink, which is why
        // "sink" is the first recorded call.
        channel = std::make_shared<av::MStreamMediaChannel>(source);
        channel->addSink(collected);
    }

    void give(int type, const Bytes& bytes, int64_t pts, int flags = 0) {
        const MPacket packet = devicetest::makePacket(type, bytes, pts, flags);
        // This needs attach first; until then source->sink is null.
        source->sink->onMediaPacket(&packet);
    }

    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<av::MStreamMediaChannel> channel;
    std::shared_ptr<devicetest::CollectingSink> collected =
        std::make_shared<devicetest::CollectingSink>();
};

TEST_F(MStreamMediaChannelTest, AKeyFrameLeavesAsOneProgramStreamPacketAt90kHz) {
    attach(MCODEC_H264, 0, 1000000, 1000000);
    ASSERT_EQ(1u, collected->takeFormats().size());
    EXPECT_EQ(MCODEC_H264, collected->takeFormats()[0].codec);
    const Bytes key = records::frame(7, true, 50);
    // The stamp is 2000000 µs, which is 2 s, and 2 × 90000 gives the 180000 expected below.
    give(MPACKET_VIDEO, key, 2000000, MPACKET_FLAG_KEY);
    const auto delivered = collected->waitFor(1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(MPACKET_VIDEO, delivered[0].type);  // the frame's type, not 2
    EXPECT_EQ(180000, delivered[0].pts);
    EXPECT_EQ(MPACKET_FLAG_KEY, delivered[0].flags);
    const Bytes& ps = delivered[0].bytes;
    // The start codes' fourth bytes appear in order: the pack header, then the system header, then
    // the program stream map.
    EXPECT_EQ(0xBA, ps[3]);
    EXPECT_EQ(0xBB, ps[17]);
    EXPECT_EQ(0xBC, ps[32]);
    const auto frames = devicetest::parseFrames(ps);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(key, frames[0].bytes);
    EXPECT_EQ(180000, frames[0].pts);
}

// Every stamp leaves on the 90 kHz clock, converted exactly from the clock the
// format declares, whatever it is.
TEST_F(MStreamMediaChannelTest, TimeStampsAreConvertedFromTheDeclaredClock) {
    // Stamps scale by 90000 / clock. A clock of 0 is read as µs, so 40000 × 90000 / 1000000 =
    // 3600. For audio, 44100 × 3 samples at 44.1 kHz is 3 s, which gives 270000.
    const struct {
        const char* name;
        int codec;
        int clockRate;
        int audioClockRate;
        int type;
        int64_t pts;
        int64_t expected;
    } cases[] = {
        {"video in microseconds", MCODEC_H264, 1000000, 0, MPACKET_VIDEO, 2000000, 180000},
        {"video at 90 kHz", MCODEC_H264, 90000, 0, MPACKET_VIDEO, 12345, 12345},
        {"video without a clock is microseconds", MCODEC_H264, 0, 0, MPACKET_VIDEO, 40000, 3600},
        {"audio at 8 kHz", MCODEC_H264, 1000000, 8000, MPACKET_AUDIO, 8000, 90000},
        {"audio at 16 kHz", MCODEC_H264, 1000000, 16000, MPACKET_AUDIO, 16000, 90000},
        {"audio at 44.1 kHz", MCODEC_H264, 1000000, 44100, MPACKET_AUDIO, 44100 * 3, 270000},
        {"audio without its clock uses the video's", MCODEC_H264, 1000000, 0, MPACKET_AUDIO, 20000,
         1800},
        {"program stream passed through", MCODEC_PS, 1000000, 0, MPACKET_VIDEO, 2000000, 180000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // attach uses the fixture's members, so each case gets a fresh source and sink.
        source = std::make_shared<FakeSource>();
        collected = std::make_shared<devicetest::CollectingSink>();
        // MCODEC_PCMA is given as the audio codec so audio packets are not dropped, as the next
        // test shows they are without one.
        attach(c.codec, MCODEC_PCMA, c.clockRate, c.audioClockRate);
        const Bytes bytes =
            c.type == MPACKET_VIDEO ? records::frame(1, false, 20) : Bytes(160, 0xD5);
        give(c.type, bytes, c.pts);
        const auto delivered = collected->waitFor(1);
        ASSERT_EQ(1u, delivered.size());
        EXPECT_EQ(c.expected, delivered[0].pts);
        // A program stream input is passed through unchanged. Any other input comes out wrapped
        // and has to be parsed back into frames.
        if (c.codec == MCODEC_PS) {
            EXPECT_EQ(bytes, delivered[0].bytes);  // byte for byte
        } else {
            const auto frames = devicetest::parseFrames(delivered[0].bytes);
            ASSERT_EQ(1u, frames.size());
            EXPECT_EQ(c.expected, frames[0].pts);
        }
    }
}

TEST_F(MStreamMediaChannelTest, AudioBeforeItsCodecIsKnownIsDropped) {
    // The audio codec is 0, so the audio packet is dropped and the first delivery is the video
    // frame.
    attach(MCODEC_H264, 0, 1000000, 1000000);
    give(MPACKET_AUDIO, Bytes(160, 0xD5), 20000);
    give(MPACKET_VIDEO, records::frame(2, false, 10), 40000);
    const auto delivered = collected->waitFor(1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(MPACKET_VIDEO, delivered[0].type);
}

TEST_F(MStreamMediaChannelTest, ControlsReachTheStreamSource) {
    attach(MCODEC_H264, 0, 1000000, 1000000);
    EXPECT_EQ(0, channel->open("rtsp://x", "p"));
    EXPECT_EQ("rtsp://x", channel->getUrl());
    EXPECT_EQ(0, channel->play());
    EXPECT_EQ(av::MediaSource::kPlaying, channel->getState());
    EXPECT_EQ(0, channel->pause());
    EXPECT_EQ(av::MediaSource::kPaused, channel->getState());
    channel->stop();
    EXPECT_EQ(0, channel->seek(5000));
    EXPECT_EQ(0, channel->setScale(2.0));
    // seekTo arrives at the source as seekRange, seen as "range:-1,-1" in the call list.
    EXPECT_EQ(0, channel->seekTo(-1, -1));
    // The flags depend on the source: 14 while it is not live, 0 once isLive says true.
    EXPECT_EQ(14, channel->getFlags());
    EXPECT_EQ(4000, channel->getDuration());
    EXPECT_EQ(1234, channel->getTime());
    EXPECT_DOUBLE_EQ(2.0, channel->getScale());
    EXPECT_TRUE(channel->isSeekable());
    source->live = true;
    EXPECT_EQ(0, channel->getFlags());
    EXPECT_EQ((std::vector<std::string>{"sink", "open:rtsp://x", "play", "pause", "stop",
                                        "seek:5000", "scale:2.000000", "range:-1,-1"}),
              source->calls);

    // Events fan out to the sinks; closing detaches them and closes the source.
    source->sink->onMediaEvent(MEVENT_END);
    // After closing, no sinks are left and the source's last call is close.
    channel->close();
    EXPECT_EQ(0, channel->getSinkCount());
    EXPECT_EQ("close", source->calls.back());
}

// The session may keep the source after the channel is gone: the source must not
// call back into the destroyed channel.
TEST_F(MStreamMediaChannelTest, AChannelGoneLeavesTheSourceWithoutASink) {
    attach(MCODEC_H264, 0, 1000000, 1000000);
    // Destroying the channel is expected to clear the source's sink ("nosink") and then close the
    // source.
    channel.reset();
    EXPECT_EQ(nullptr, source->sink);
    EXPECT_EQ("close", source->calls.back());
    EXPECT_EQ("nosink", source->calls[source->calls.size() - 2]);
}

TEST(MStreamMediaChannel, WithoutASourceOpenGivesTwo) {
    // With no source, open returns 2 and the channel does not count as open.
    av::MStreamMediaChannel channel(nullptr);
    EXPECT_EQ(2, channel.open("", ""));
    EXPECT_FALSE(channel.isOpen());
}

}  // namespace
