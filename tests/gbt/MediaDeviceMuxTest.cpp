#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "CGbtMediaDevice.h"
#include "MediaDeviceTestSupport.h"

namespace {

using devicetest::Bytes;
using devicetest::CollectingSink;
using devicetest::makeFormat;
using devicetest::makePacket;
using devicetest::parseFrames;
using gbt::CGbtMediaDevice;

// An H.264 IDR picture and a non-IDR picture, enough for the muxer and the parser.
const Bytes kKeyFrame = {0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1E, 0,    0,    0,    1,
                         0x68, 0xCE, 0x38, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84, 0x21};
const Bytes kDeltaFrame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04};
const Bytes kAudioUnit(160, 0xD5);

class MediaDeviceMuxTest : public ::testing::Test {
protected:
    void start(const MFormat& format) {
        ASSERT_TRUE(device->setMediaFormat(&format));
        device->addSink(sink);
    }

    std::shared_ptr<CGbtMediaDevice> device = std::make_shared<CGbtMediaDevice>();
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
};

TEST_F(MediaDeviceMuxTest, FramesAreRefusedUntilStartedAndAfterClose) {
    MPacket packet = makePacket(MPACKET_VIDEO, kKeyFrame, 0, MPACKET_FLAG_KEY);
    EXPECT_FALSE(device->inputPacket(&packet));
    start(makeFormat(MCODEC_H264, 0, 90000));
    EXPECT_TRUE(device->inputPacket(&packet));
    sink->waitFor(1);
    device->close();
    EXPECT_FALSE(device->inputPacket(&packet));

    // A later format starts the device again.
    const MFormat format = makeFormat(MCODEC_H264, 0, 90000);
    EXPECT_TRUE(device->setMediaFormat(&format));
    EXPECT_TRUE(device->inputPacket(&packet));
    EXPECT_EQ(2u, sink->waitFor(2).size());
}

// A device has no thread of its own: the frame reaches every sink (an RTP channel
// that queues it for its sender) on the writer's thread before inputPacket returns.
class ThreadNotingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat&) override {}
    int onMediaPacket(av::MediaPacketPtr&) override {
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
    void onMediaEvent(int) override {}

    std::vector<std::thread::id> threads;  // written on the writer's thread only
};

TEST_F(MediaDeviceMuxTest, AFrameReachesEverySinkOnTheWritersThreadBeforeInputReturns) {
    auto first = std::make_shared<ThreadNotingSink>();
    auto second = std::make_shared<ThreadNotingSink>();
    const MFormat format = makeFormat(MCODEC_H264, 0, 90000);
    ASSERT_TRUE(device->setMediaFormat(&format));
    device->addSink(first);
    device->addSink(second);
    for (int i = 0; i < 3; ++i) {
        const MPacket packet = makePacket(MPACKET_VIDEO, kKeyFrame, 3600 * i, MPACKET_FLAG_KEY);
        ASSERT_TRUE(device->inputPacket(&packet));
        for (const auto& noted : {first, second}) {
            ASSERT_EQ(static_cast<size_t>(i + 1), noted->threads.size());
            EXPECT_EQ(std::this_thread::get_id(), noted->threads.back());
        }
    }
}

TEST_F(MediaDeviceMuxTest, FramesWithoutBytesAreRefused) {
    start(makeFormat(MCODEC_H264, 0, 90000));
    MPacket packet = makePacket(MPACKET_VIDEO, kKeyFrame, 0, MPACKET_FLAG_KEY);
    const struct {
        const char* name;
        const uint8_t* data;
        int size;
    } cases[] = {
        {"null data", nullptr, 24},
        {"size 0", kKeyFrame.data(), 0},
        {"negative size", kKeyFrame.data(), -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packet.data = c.data;
        packet.size = c.size;
        EXPECT_FALSE(device->inputPacket(&packet));
    }
    EXPECT_FALSE(device->inputPacket(nullptr));
    EXPECT_FALSE(device->setMediaFormat(nullptr));

    // Nothing of the refused frames reaches the sink: the first delivery is this one.
    packet = makePacket(MPACKET_VIDEO, kKeyFrame, 4500, MPACKET_FLAG_KEY);
    ASSERT_TRUE(device->inputPacket(&packet));
    const auto delivered = sink->waitFor(1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(4500, delivered[0].pts);
}

TEST_F(MediaDeviceMuxTest, SetMediaFormatStartsOnceThenReportsWhetherACodecIsCarried) {
    const MFormat h264 = makeFormat(MCODEC_H264, MCODEC_PCMA, 1000000);
    const MFormat none = makeFormat(0, 0, 1000000);
    EXPECT_TRUE(device->setMediaFormat(&none));  // started here
    EXPECT_FALSE(device->setMediaFormat(&none));
    EXPECT_TRUE(device->setMediaFormat(&h264));
}

// Every time stamp leaves in the program stream's 90 kHz clock, read from the clock
// the format declares: video from clockRate, audio from audioClockRate (clockRate
// when that is not given), never from the audio sample rate.
TEST_F(MediaDeviceMuxTest, TimeStampsAreTurnedTo90kHzFromTheDeclaredClocks) {
    const struct {
        const char* name;
        int clockRate;
        int audioClockRate;
        int type;
        int64_t pts;
        int64_t expected;
    } cases[] = {
        {"video at 90 kHz stays", 90000, 0, MPACKET_VIDEO, 123456, 123456},
        {"video in microseconds", 1000000, 0, MPACKET_VIDEO, 1000000, 90000},
        {"video without a clock stays", 0, 0, MPACKET_VIDEO, 4321, 4321},
        {"video in milliseconds", 1000, 0, MPACKET_VIDEO, 1000, 90000},
        {"video truncates", 1000000, 0, MPACKET_VIDEO, 40011, 3600},
        {"audio in microseconds is 90 kHz, not 8 kHz", 1000000, 0, MPACKET_AUDIO, 1000000, 90000},
        {"audio in its own microsecond clock", 90000, 1000000, MPACKET_AUDIO, 20000, 1800},
        {"audio in samples", 1000000, 8000, MPACKET_AUDIO, 8000, 90000},
        {"audio at 90 kHz stays", 1000000, 90000, MPACKET_AUDIO, 1800, 1800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tested = std::make_shared<CGbtMediaDevice>();
        auto collected = std::make_shared<CollectingSink>();
        const MFormat format = makeFormat(MCODEC_H264, MCODEC_PCMA, c.clockRate, c.audioClockRate);
        ASSERT_TRUE(tested->setMediaFormat(&format));
        tested->addSink(collected);
        const Bytes& bytes = c.type == MPACKET_VIDEO ? kKeyFrame : kAudioUnit;
        const MPacket packet = makePacket(c.type, bytes, c.pts, MPACKET_FLAG_KEY);
        ASSERT_TRUE(tested->inputPacket(&packet));
        const auto delivered = collected->waitFor(1);
        ASSERT_EQ(1u, delivered.size());
        EXPECT_EQ(c.expected, delivered[0].pts);
        const auto frames = parseFrames(delivered[0].bytes);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.type, frames[0].type);
        EXPECT_EQ(c.expected, frames[0].pts);
        EXPECT_EQ(bytes, frames[0].bytes);
    }
}

/// The 33-bit time stamp of a PES header field.
int64_t readClock(const Bytes& b, size_t at) {
    return (int64_t{(b[at] >> 1) & 7} << 30) | (int64_t{b[at + 1]} << 22) |
           (int64_t{b[at + 2] >> 1} << 15) | (int64_t{b[at + 3]} << 7) | (b[at + 4] >> 1);
}

/// The SCR of a pack header at the front.
int64_t readScr(const Bytes& b) {
    return (int64_t{(b[4] >> 3) & 7} << 30) | (int64_t{b[4] & 3} << 28) | (int64_t{b[5]} << 20) |
           (int64_t{b[6] >> 3} << 15) | (int64_t{b[6] & 3} << 13) | (int64_t{b[7]} << 5) |
           (b[8] >> 3);
}

// With B-frames the application knows when a frame is decoded as well as when it
// is shown: both leave in the PES header, in the declared clock, and the pack's
// SCR follows the decoding time. Without the flag, or for audio, PTS stays alone.
TEST_F(MediaDeviceMuxTest, ADecodingTimeGivenWithItsFlagIsWrittenBesideThePresentationTime) {
    start(makeFormat(MCODEC_H264, MCODEC_PCMA, 1000000));
    const struct {
        const char* name;
        int type;
        int flags;
        int64_t pts;
        int64_t dts;
        bool withDts;
        int64_t scr;
    } cases[] = {
        {"B-frame order", MPACKET_VIDEO, MPACKET_FLAG_DTS, 120000, 40000, true, 3600},
        {"dts without its flag", MPACKET_VIDEO, 0, 120000, 40000, false, 10800},
        {"equal times", MPACKET_VIDEO, MPACKET_FLAG_DTS, 120000, 120000, false, 10800},
        {"audio", MPACKET_AUDIO, MPACKET_FLAG_DTS, 120000, 40000, false, -1},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MPacket packet =
            makePacket(c.type, c.type == MPACKET_VIDEO ? kDeltaFrame : kAudioUnit, c.pts, c.flags);
        packet.dts = c.dts;
        ASSERT_TRUE(device->inputPacket(&packet));
        const auto delivered = sink->waitFor(++count);
        ASSERT_EQ(count, delivered.size());
        const Bytes& stream = delivered.back().bytes;
        const size_t pes = c.type == MPACKET_VIDEO ? 14 : 0;
        if (c.scr >= 0) {
            EXPECT_EQ(c.scr, readScr(stream));
        }
        EXPECT_EQ(c.withDts ? 0xC0 : 0x80, stream[pes + 7]);
        EXPECT_EQ(10800, readClock(stream, pes + 9));
        if (c.withDts) {
            EXPECT_EQ(3600, readClock(stream, pes + 14));
        }
        const auto frames = parseFrames(stream);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(10800, frames[0].pts);
    }
}

TEST_F(MediaDeviceMuxTest, LongRunningTimeStampsDoNotOverflow) {
    start(makeFormat(MCODEC_H264, 0, 1000000));
    const int64_t sixYears = 200000000000000;  // microseconds
    const MPacket packet = makePacket(MPACKET_VIDEO, kKeyFrame, sixYears + 11, MPACKET_FLAG_KEY);
    ASSERT_TRUE(device->inputPacket(&packet));
    const auto delivered = sink->waitFor(1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(18000000000000, delivered[0].pts);
}

// The output packet of an audio unit is stamped with the last video frame's time
// (the RTP timeline is the video's); its PES keeps the unit's own time.
TEST_F(MediaDeviceMuxTest, AudioAfterVideoCarriesTheLastVideoTimeOutside) {
    start(makeFormat(MCODEC_H264, MCODEC_PCMA, 1000000));
    const MPacket audioFirst = makePacket(MPACKET_AUDIO, kAudioUnit, 980000);
    const MPacket video = makePacket(MPACKET_VIDEO, kKeyFrame, 1000000, MPACKET_FLAG_KEY);
    const MPacket audio = makePacket(MPACKET_AUDIO, kAudioUnit, 1020000);
    ASSERT_TRUE(device->inputPacket(&audioFirst));
    ASSERT_TRUE(device->inputPacket(&video));
    ASSERT_TRUE(device->inputPacket(&audio));
    const auto delivered = sink->waitFor(3);
    ASSERT_EQ(3u, delivered.size());
    EXPECT_EQ(88200, delivered[0].pts);  // no video yet: its own time
    EXPECT_EQ(90000, delivered[1].pts);
    EXPECT_EQ(90000, delivered[2].pts);
    const auto frames = parseFrames(devicetest::concatenate(delivered));
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(88200, frames[0].pts);
    EXPECT_EQ(90000, frames[1].pts);
    EXPECT_EQ(91800, frames[2].pts);
    for (const auto& p : delivered) {
        EXPECT_EQ(av::MediaPacket::kProgramStream, p.type);
    }
}

// Queues downstream trim by GOP at packets with the key flag: only the packet of a
// key video frame carries it, never one of an audio unit (FFmpeg flags all audio key).
TEST_F(MediaDeviceMuxTest, OnlyKeyVideoFramesGiveKeyPackets) {
    start(makeFormat(MCODEC_H264, MCODEC_PCMA, 90000));
    const struct {
        int type;
        const Bytes* bytes;
        int flags;
        int expectedFlags;
    } inputs[] = {
        {MPACKET_VIDEO, &kKeyFrame, MPACKET_FLAG_KEY, MPACKET_FLAG_KEY},
        {MPACKET_AUDIO, &kAudioUnit, MPACKET_FLAG_KEY, 0},
        {MPACKET_VIDEO, &kDeltaFrame, 0, 0},
        {MPACKET_AUDIO, &kAudioUnit, 0, 0},
        {MPACKET_VIDEO, &kKeyFrame, MPACKET_FLAG_KEY | 0x10, MPACKET_FLAG_KEY | 0x10},
    };
    int64_t pts = 0;
    for (const auto& in : inputs) {
        MPacket packet = makePacket(in.type, *in.bytes, pts += 3600, in.flags);
        packet.duration = 3600;
        ASSERT_TRUE(device->inputPacket(&packet));
    }
    const auto delivered = sink->waitFor(5);
    ASSERT_EQ(5u, delivered.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inputs[i].expectedFlags, delivered[i].flags);
        EXPECT_EQ(3600, delivered[i].duration);
    }
}

TEST_F(MediaDeviceMuxTest, ANewSinkGetsTheOutputFormatAtOnce) {
    auto early = std::make_shared<CollectingSink>();
    device->addSink(early);
    ASSERT_EQ(1u, early->takeFormats().size());
    EXPECT_EQ(0, early->takeFormats()[0].codec);

    MFormat format = makeFormat(MCODEC_HEVC, MCODEC_PCMU, 1000000);
    format.width = 1920;
    format.height = 1080;
    ASSERT_TRUE(device->setMediaFormat(&format));
    device->addSink(sink);
    const auto formats = sink->takeFormats();
    ASSERT_EQ(1u, formats.size());
    EXPECT_EQ(MCODEC_HEVC, formats[0].codec);
    EXPECT_EQ(1920, formats[0].width);
    EXPECT_EQ(1080, formats[0].height);
    EXPECT_EQ(MCODEC_PCMU, formats[0].audioCodec);
    EXPECT_EQ(1000000, device->getMediaFormat()->clockRate);
    EXPECT_EQ(1u, early->takeFormats().size());  // attached sinks are not told again
    EXPECT_EQ(2, device->getSinkCount());

    device->addSink(sink);  // once only
    EXPECT_EQ(2, device->getSinkCount());
    EXPECT_TRUE(device->removeSink(early));
    EXPECT_FALSE(device->removeSink(early));
    device->clearSinks();
    EXPECT_EQ(0, device->getSinkCount());
}

// The application may change the format from its own thread while the device thread
// muxes; every frame still leaves as a whole, readable program stream.
TEST_F(MediaDeviceMuxTest, FormatChangesWhileMuxingKeepEveryFrameWhole) {
    start(makeFormat(MCODEC_H264, MCODEC_PCMA, 90000));
    constexpr int kFrames = 400;
    std::atomic<bool> feeding{true};
    std::thread changer([&] {
        const MFormat formats[] = {makeFormat(MCODEC_H264, MCODEC_PCMA, 90000),
                                   makeFormat(MCODEC_H264, MCODEC_PCMU, 90000)};
        for (int i = 0; feeding; ++i) {
            device->setMediaFormat(&formats[i % 2]);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        const bool video = i % 2 == 0;
        const MPacket packet =
            makePacket(video ? MPACKET_VIDEO : MPACKET_AUDIO, video ? kKeyFrame : kAudioUnit,
                       3600 * (i + 1), video ? MPACKET_FLAG_KEY : 0);
        ASSERT_TRUE(device->inputPacket(&packet));
    }
    const auto delivered = sink->waitFor(kFrames);
    feeding = false;
    changer.join();
    ASSERT_EQ(static_cast<size_t>(kFrames), delivered.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        const auto frames = parseFrames(delivered[i].bytes);
        ASSERT_EQ(1u, frames.size()) << i;
        EXPECT_EQ(i % 2 == 0 ? kKeyFrame : kAudioUnit, frames[0].bytes) << i;
    }
}

TEST_F(MediaDeviceMuxTest, TalkAudioAndPlayEventsReachTheApplication) {
    devicetest::RecordingListener listener;
    device->setTalkHandler(&listener);
    device->setSink(&listener);

    const MAudioFormat format{MCODEC_PCMU, 1, 8000};
    device->startTalk(&format);
    auto audio = std::make_shared<av::MediaPacket>();
    audio->setData("abc", 3);
    audio->setType(av::MediaPacket::kAudio);
    audio->setPts(160);
    audio->setDuration(20);
    audio->setFlags(1);
    av::MediaPacketPtr video = std::make_shared<av::MediaPacket>();
    video->setData("v", 1);
    av::MediaPacketPtr asSink = audio;
    av::MediaSink& face = *device;
    face.onMediaPacket(video);  // video of a talk channel is not audio
    face.onMediaPacket(asSink);
    device->stopTalk();
    device->fireStreamStart("sip:a@b");
    device->fireStreamStop("sip:a@b");

    EXPECT_EQ((std::vector<std::string>{"talk:65542,1,8000", "data:1,3,160,20,1,abc", "endtalk",
                                        "begin:sip:a@b", "end:sip:a@b"}),
              listener.calls());
}

// The agent detaches a device when the application gives it back; the talk channel
// may still hold the device and deliver audio, which must not reach the application.
TEST_F(MediaDeviceMuxTest, NoCallbackReachesTheApplicationAfterTheDeviceIsGivenBack) {
    devicetest::RecordingListener listener;
    device->setTalkHandler(&listener);
    device->setSink(&listener);
    device->detachCallbacks();
    device->setTalkHandler(&listener);  // too late: ignored
    device->setSink(&listener);

    const MAudioFormat format{MCODEC_PCMA, 1, 8000};
    device->startTalk(&format);
    auto audio = std::make_shared<av::MediaPacket>();
    audio->setData("abc", 3);
    audio->setType(av::MediaPacket::kAudio);
    device->inputTalkAudio(audio);
    device->stopTalk();
    device->fireStreamStart("sip:a@b");
    device->fireStreamStop("sip:a@b");
    EXPECT_TRUE(listener.calls().empty());
}

// A talk handler busy on the RTP thread when the device is given back finishes its
// call before detaching returns, so the application may free it right after.
class BlockingTalkHandler : public gbt::GbtMediaDeviceTalkHandler {
public:
    void onBeginTalk(const MAudioFormat*) override {}
    void onTalkData(const MPacket*) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        returned = true;
    }
    void onEndTalk() override {}

    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> returned{false};
};

TEST_F(MediaDeviceMuxTest, DetachingWaitsForATalkCallInProgress) {
    BlockingTalkHandler handler;
    device->setTalkHandler(&handler);
    auto audio = std::make_shared<av::MediaPacket>();
    audio->setData("abc", 3);
    audio->setType(av::MediaPacket::kAudio);
    std::thread rtp([&] { device->inputTalkAudio(audio); });
    handler.waitEntered();
    ASSERT_TRUE(handler.entered);

    auto detached = std::async(std::launch::async, [&] {
        device->detachCallbacks();
        return handler.returned.load();
    });
    // Still inside the handler: detaching must not have come back yet.
    EXPECT_EQ(std::future_status::timeout, detached.wait_for(std::chrono::milliseconds(100)));
    handler.release();
    EXPECT_TRUE(detached.get());
    rtp.join();
}

TEST_F(MediaDeviceMuxTest, DestroyingTheDeviceReleasesItsSinks) {
    start(makeFormat(MCODEC_H264, 0, 90000));
    const MPacket packet = makePacket(MPACKET_VIDEO, kKeyFrame, 0, MPACKET_FLAG_KEY);
    ASSERT_TRUE(device->inputPacket(&packet));
    sink->waitFor(1);
    std::weak_ptr<CollectingSink> watched = sink;
    sink.reset();
    device.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
