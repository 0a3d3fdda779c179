/*
 * Tests the behaviour that MediaSourceT adds to a channel: the defaults of a fresh source, the
 * states set by play, pause and stop, the guard in seekTo, sink registration, and the fan-out of
 * packets and events. RecordingSink counts what reaches it. TestChannel supplies the abstract
 * channel methods, counts calls to seek and lets a test set the stored format. The two
 * MediaSinkList tests run threads against one list to check that two adds racing each other attach
 * a sink once, and that no delivery reaches a sink after its removal returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CodecName.h"
#include "MediaChannel.h"
#include "MediaEventName.h"
#include "MediaSourceT.h"

namespace {

// Counts formats and packets and keeps events in arrival order; lastFormat holds only the latest
// format. packets is atomic because the threaded test reads it while a producer thread fires.
class RecordingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat& format) override {
        ++formats;
        lastFormat = format;
    }
    int onMediaPacket(av::MediaPacketPtr&) override {
        ++packets;
        return 0;
    }
    void onMediaEvent(int event) override { events.push_back(event); }

    int formats = 0;
    av::MediaFormat lastFormat;
    std::atomic<int> packets{0};
    std::vector<int> events;
};

// A channel with the common source bodies; it remembers whether seek was called.
class TestChannel : public av::MediaSourceT<av::MediaChannel> {
public:
    int open(const std::string& value, const std::string&) override {
        url = value;
        return 0;
    }
    void close() override {}
    // Open exactly when open stored a non-empty url; close leaves url as it is.
    bool isOpen() override { return !url.empty(); }
    void onMediaFormat(const av::MediaFormat&) override {}
    int onMediaPacket(av::MediaPacketPtr&) override { return 0; }
    void onMediaEvent(int) override {}
    // Returns 5 so a test can tell a forwarded call from seekTo's own return of 0.
    int seek(int64_t) override {
        ++seeks;
        return 5;
    }
    // Writes the inherited format directly, standing in for a source that has learned its codecs.
    void setFormat(const av::MediaFormat& value) { format = value; }

    int seeks = 0;
};

TEST(MediaSource, FreshSourceDefaults) {
    TestChannel channel;
    av::MediaFormat format;
    EXPECT_EQ(40, channel.getFlags());
    EXPECT_EQ(1.0, channel.getScale());
    EXPECT_EQ(0, channel.getTime());
    EXPECT_FALSE(channel.isSeekable());
    EXPECT_FALSE(channel.getFormat(format));
    EXPECT_EQ(av::MediaSource::kStopped, channel.getState());
    EXPECT_EQ("", channel.getName());
    // After open, getInfo reports the url that was passed to open.
    channel.open("rtp://127.0.0.1:22000", "");
    EXPECT_EQ("rtp://127.0.0.1:22000", channel.getInfo());
}

TEST(MediaSource, PlayPauseStopSetTheState) {
    TestChannel channel;
    EXPECT_EQ(0, channel.play());
    EXPECT_EQ(av::MediaSource::kPlaying, channel.getState());
    EXPECT_EQ(0, channel.pause());
    EXPECT_EQ(av::MediaSource::kPaused, channel.getState());
    channel.stop();
    EXPECT_EQ(av::MediaSource::kStopped, channel.getState());
}

TEST(MediaSource, SeekToNegativePositionDoesNotSeek) {
    TestChannel channel;
    // A negative position returns 0 without calling seek; position 10 is forwarded and returns
    // seek's 5.
    EXPECT_EQ(0, channel.seekTo(-1, 100));
    EXPECT_EQ(0, channel.seeks);
    EXPECT_EQ(5, channel.seekTo(10, 100));
    EXPECT_EQ(1, channel.seeks);
}

TEST(MediaSource, AddSinkOnceNullRefusedAndKnownFormatDeliveredAtOnce) {
    TestChannel channel;
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(0, channel.addSink(sink));
    EXPECT_EQ(0, sink->formats);  // no codec known yet
    // Adding the same sink again returns 17 and keeps a single entry; a null sink returns 22.
    EXPECT_EQ(17, channel.addSink(sink));
    EXPECT_EQ(1, channel.getSinkCount());
    EXPECT_EQ(22, channel.addSink(nullptr));

    av::MediaFormat audioOnly;
    audioOnly.audioCodec = av::kCodecPcmAlaw;
    // One audio codec is enough to make the format known, so a sink added afterwards gets it
    // inside addSink without waiting for the next format change.
    channel.setFormat(audioOnly);
    auto late = std::make_shared<RecordingSink>();
    EXPECT_EQ(0, channel.addSink(late));
    EXPECT_EQ(1, late->formats);
    EXPECT_EQ(av::kCodecPcmAlaw, late->lastFormat.audioCodec);
    av::MediaFormat out;
    EXPECT_TRUE(channel.getFormat(out));
}

TEST(MediaSource, FanOutReachesEverySinkInOrderAndRemovedSinksNoMore) {
    TestChannel channel;
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    channel.addSink(first);
    channel.addSink(second);
    auto packet = std::make_shared<av::MediaPacket>();
    channel.fireMediaPacket(packet);
    channel.fireMediaEvent(av::kMediaEventEnd);
    EXPECT_EQ(1, first->packets);
    EXPECT_EQ(1, second->packets);
    EXPECT_EQ(std::vector<int>{av::kMediaEventEnd}, second->events);

    // A sink that was never added is not found: false, and both entries stay.
    EXPECT_FALSE(channel.removeSink(std::make_shared<RecordingSink>()));
    EXPECT_EQ(2, channel.getSinkCount());
    EXPECT_TRUE(channel.removeSink(first));
    // The removed sink stays at 1 packet while the remaining one climbs to 2.
    channel.fireMediaPacket(packet);
    EXPECT_EQ(1, first->packets);
    EXPECT_EQ(2, second->packets);
    channel.removeAllSinks();
    EXPECT_EQ(0, channel.getSinkCount());
}

TEST(MediaSinkList, SinkAddedByTwoThreadsAtOnceIsAttachedOnce) {
    // The race shows up only in some interleavings, hence 200 rounds; both threads spin on go so
    // that their add calls start as close together as possible.
    for (int round = 0; round < 200; ++round) {
        av::MediaSinkList list;
        auto sink = std::make_shared<RecordingSink>();
        std::atomic<bool> go{false};
        int results[2] = {-1, -1};
        auto adder = [&](int slot) {
            while (!go.load()) {
            }
            results[slot] = list.add(sink);
        };
        std::thread a(adder, 0);
        std::thread b(adder, 1);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(1, list.size()) << round;
        // Results start at -1, and a sum of 17 from two returns of 0 or 17 means exactly one add
        // succeeded and the other saw a duplicate.
        ASSERT_EQ(17, results[0] + results[1]) << round;  // one 0, one 17
    }
}

TEST(MediaSinkList, NoCallReachesASinkAfterItsRemovalReturned) {
    av::MediaSinkList list;
    auto sink = std::make_shared<RecordingSink>();
    list.add(sink);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        auto packet = std::make_shared<av::MediaPacket>();
        while (!stop.load()) {
            list.fireMediaPacket(packet);
        }
    });
    // Waits, with a bounded count, until at least 100 packets have arrived, so that removal
    // happens while the producer is firing.
    for (int i = 0; i < 10000000 && sink->packets.load() < 100; ++i) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(list.remove(sink));
    // remove has returned, so this count must not grow during the yields that follow; a fire still
    // in flight would make it grow.
    const int seen = sink->packets.load();
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    EXPECT_EQ(seen, sink->packets.load());
    stop = true;
    producer.join();
}

}  // namespace
