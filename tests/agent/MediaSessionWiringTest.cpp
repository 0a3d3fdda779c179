// How a media session wires its device, RTP channel and recording source by the kind of
// session, takes the wiring apart again, and passes the end of a recording on.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CGbtMediaDevice.h"
#include "MediaEventName.h"
#include "MediaSession.h"
#include "MediaSourceT.h"
#include "MultiRtpMediaChannel.h"

namespace {

// SetUp gives the device this id, and a live session reports it back through getDeviceId.
constexpr const char* kCamera = "34020000001320000011";

/// A recording's source that counts its life-cycle calls and fires events on demand.
class FakeSource : public av::MediaSourceT<av::MediaSource> {
public:
    // Opening always succeeds. isOpen stays true only until the first close, so a second close by
    // the session would show up in the closes count.
    int open(const std::string&, const std::string&) override { return 0; }
    void close() override { ++closes; }
    bool isOpen() override { return closes == 0; }
    // Each call is counted and then handed to MediaSourceT, so the base class still changes state
    // and tells its sinks.
    int play() override {
        ++plays;
        return MediaSourceT::play();
    }
    void stop() override {
        ++stops;
        MediaSourceT::stop();
    }

    int closes = 0;
    int plays = 0;
    int stops = 0;
};

class EventCollector : public gbt::MediaSession::Sink {
public:
    // Sessions and events are stored in matching order, so index 0 of each belongs to the same
    // call.
    void onMediaSessionEvent(gbt::MediaSession* session, int event) override {
        sessions.push_back(session);
        events.push_back(event);
    }
    std::vector<gbt::MediaSession*> sessions;
    std::vector<int> events;
};

class MediaSessionWiringTest : public ::testing::Test {
protected:
    // The channel is opened on a loopback address with port 0 and set to send only. If the open
    // fails, the test stops here.
    void SetUp() override {
        device->setDeviceId(kCamera);
        ASSERT_EQ(0, channel->open("127.0.0.1:0", ""));
        channel->setDirection(av::kSendOnly);
    }

    // Only the operation is set in SessionInfo; it alone decides which way the session wires the
    // device, the channel and the source.
    std::unique_ptr<gbt::MediaSession> session(int operation) {
        auto made = std::make_unique<gbt::MediaSession>();
        SessionInfo info;
        info.operation = operation;
        made->setSessionInfo(info);
        return made;
    }

    gbt::GbtMediaDeviceExPtr device = std::make_shared<gbt::CGbtMediaDevice>();
    std::shared_ptr<av::MultiRtpMediaChannel> channel =
        std::make_shared<av::MultiRtpMediaChannel>(av::kRtpUdp);
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
};

// For a live session the device feeds the channel, so the device gains one sink and the channel
// none. Close removes that sink but keeps the channel.
TEST_F(MediaSessionWiringTest, ALiveSessionFeedsItsChannelFromTheDeviceUntilClosed) {
    auto live = session(SessionInfo::kPlay);
    ASSERT_TRUE(live->open(3, device, channel));
    EXPECT_EQ(1, device->getSinkCount());
    EXPECT_EQ(0, channel->getSinkCount());
    EXPECT_EQ(kCamera, live->getDeviceId());

    live->close();
    EXPECT_EQ(0, device->getSinkCount());
    EXPECT_FALSE(live->isOpened());
    // The channel stays with the session until it goes.
    EXPECT_EQ(channel, live->getChannel());
}

TEST_F(MediaSessionWiringTest, ARecordSessionFeedsItsChannelFromTheSourceNeverFromTheDevice) {
    for (int operation : {SessionInfo::kPlayback, SessionInfo::kDownload}) {
        SCOPED_TRACE(operation);
        auto record = session(operation);
        // A fresh source on each pass keeps counts and sinks from the previous operation out of
        // the checks.
        source = std::make_shared<FakeSource>();
        ASSERT_TRUE(record->open(4, device, channel, source));
        EXPECT_EQ(0, device->getSinkCount());
        EXPECT_EQ(2, source->getSinkCount());  // the channel and the end-of-recording sink

        // start is what plays the source; the channel reaches the playing state through it.
        record->start();
        EXPECT_EQ(1, source->plays);
        EXPECT_EQ(av::MediaSource::kPlaying, channel->getState());

        record->close();
        EXPECT_EQ(0, source->getSinkCount());
        EXPECT_EQ(1, source->closes);
        EXPECT_EQ(nullptr, record->getSource());
        EXPECT_EQ(av::MediaSource::kStopped, channel->getState());
    }
}

// Talk reverses the direction: the channel feeds the device, so the channel gains a sink and the
// device gains none.
TEST_F(MediaSessionWiringTest, ATalkSessionFeedsTheDeviceFromItsChannelUntilClosed) {
    auto talk = session(SessionInfo::kTalk);
    ASSERT_TRUE(talk->open(5, device, channel));
    EXPECT_EQ(1, channel->getSinkCount());
    EXPECT_EQ(0, device->getSinkCount());
    talk->close();
    EXPECT_EQ(0, channel->getSinkCount());
}

TEST_F(MediaSessionWiringTest, CloseRunsOnceAndNotBeforeOpen) {
    auto record = session(SessionInfo::kPlayback);
    // Closing before open touches nothing. The later double close shows the teardown runs only
    // once: one close and one stop.
    record->close();  // never opened: nothing to take apart
    ASSERT_TRUE(record->open(6, device, channel, source));
    record->close();
    record->close();
    EXPECT_EQ(1, source->closes);
    EXPECT_EQ(1, source->stops);
}

TEST_F(MediaSessionWiringTest, TheDestructorTakesTheWiringApart) {
    {
        auto live = session(SessionInfo::kPlay);
        live->open(7, device, channel);
        EXPECT_EQ(1, device->getSinkCount());
    }
    // Leaving the scope destroys the session, which removes its sink from the device just as close
    // would.
    EXPECT_EQ(0, device->getSinkCount());
}

TEST_F(MediaSessionWiringTest, OnlyTheEndOfTheRecordingReachesTheSessionsSink) {
    const struct {
        int event;
        bool withSink;
        size_t expected;
    } cases[] = {
        {av::kMediaEventEnd, true, 1},
        {av::kMediaEventClosed, true, 0},
        {av::kMediaEventStopped, true, 0},
        {av::kMediaEventEnd, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EventCollector collector;
        auto record = session(SessionInfo::kPlayback);
        source = std::make_shared<FakeSource>();
        if (c.withSink) {
            record->setSink(&collector);
        }
        record->open(8, device, channel, source);
        // The event reaches the session through its end-of-recording sink on the source. Only
        // kMediaEventEnd is passed on, and only when a sink was set.
        source->fireMediaEvent(c.event);
        ASSERT_EQ(c.expected, collector.events.size());
        if (c.expected > 0) {
            EXPECT_EQ(record.get(), collector.sessions[0]);
            EXPECT_EQ(av::kMediaEventEnd, collector.events[0]);
        }
        // Once closed, the source no longer reaches the session.
        record->close();
        // After close the session is no longer a sink of the source, so this end adds nothing to
        // the count.
        source->fireMediaEvent(av::kMediaEventEnd);
        EXPECT_EQ(c.expected, collector.events.size());
    }
}

}  // namespace
