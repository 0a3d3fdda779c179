/*
 * Drives the threaded file source over two record files of 50 frames each. It checks the order of
 * playing, pausing, seeking, speed changes and the end through the events and packets a recording
 * sink collects. Each sink wait returns every entry so far, and the tests pass an index so they
 * wait for an event later than the ones already seen.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "PsFileStreamSource.h"
#include "RecordFiles.h"
#include "StreamSinkRecorder.h"

namespace {

using streamtest::Entry;

/// The frame numbers of the video packets among the entries.
std::vector<int> videoNumbers(const std::vector<Entry>& entries, size_t from = 0,
                              size_t to = SIZE_MAX) {
    std::vector<int> numbers;
    // Scans only entries in [from, to), so callers can count the frames between two event indices.
    for (size_t i = from; i < entries.size() && i < to; ++i) {
        if (entries[i].kind == 'p' && entries[i].value == MPACKET_VIDEO) {
            numbers.push_back(
                records::frameNumber(entries[i].bytes.data(), entries[i].bytes.size()));
        }
    }
    return numbers;
}

size_t indexOfEvent(const std::vector<Entry>& entries, int event, size_t from = 0) {
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].kind == 'e' && entries[i].value == event) {
            return i;
        }
    }
    // Not found gives entries.size(), which lies past every real index, so an ASSERT_LT against it
    // fails instead of reading out of range.
    return entries.size();
}

// The source runs on a clock that leaps a second per reading, so no packet is ever
// early and nothing waits: the tests see the order of things, not their timing.
class PsFileStreamSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        for (int f = 0; f < 2; ++f) {
            const std::string path = dir.file("rec" + std::to_string(f) + ".ps");
            // File f holds frames numbered from f*50, so the two files play as frames 0 to 99,
            // with entries starting at 1000 and 1002 and lasting 2 s each.
            ASSERT_TRUE(testsupport::writeBytes(path, records::makeRecord(f * 50, 50, 90000)));
            list.push_back(records::entry(path, 1000 + 2 * f, 2));
        }
        source.openRecords(list.data(), 2, 0, 0);
    }

    void TearDown() override { source.close(); }

    testsupport::ScratchFolder dir;
    std::vector<av::PsFileEntry> list;
    std::atomic<int64_t> fakeNow{1000000};
    // Each reading adds one second before returning, so the first reading gives 2000000.
    av::PsFileStreamSource source{[this] { return fakeNow += 1000000; }};
    streamtest::StreamSinkRecorder sink;
};

// The end event comes after the last frame of the last file.
TEST_F(PsFileStreamSourceTest, PlaysEveryFrameThenTellsTheEnd) {
    source.setSink(&sink);
    EXPECT_EQ(0, source.play());  // before open: carried out once the thread runs
    ASSERT_EQ(0, source.open("rec", ""));
    EXPECT_TRUE(source.isOpen());
    EXPECT_STREQ("rec", source.getUrl());
    const auto entries = sink.waitForEvent(MEVENT_END);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ('f', entries.front().kind);
    EXPECT_EQ(MCODEC_H264, entries.front().value);
    const size_t playing = indexOfEvent(entries, MEVENT_PLAYING);
    const size_t end = indexOfEvent(entries, MEVENT_END);
    ASSERT_LT(playing, end);
    const auto numbers = videoNumbers(entries);
    ASSERT_EQ(100u, numbers.size());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(i, numbers[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(100u, videoNumbers(entries, playing, end).size());
    EXPECT_EQ(2, source.getState());
    // Two entries of 2 s give 4000 ms. The current time below is the last frame's stamp: 1 s plus
    // 49 steps of 40 ms.
    EXPECT_EQ(4000, source.getDuration());
    EXPECT_EQ(2960000, source.getCurrentTime());

    MFormat format{};
    ASSERT_TRUE(source.getFormat(&format));
    EXPECT_EQ(MCODEC_H264, format.codec);
    EXPECT_EQ(1000000, format.clockRate);

    // Another attempt to read gives another end.
    source.seek(100000);
    // Waiting from end + 1 needs an end event newer than the first one.
    sink.waitForEvent(MEVENT_END, end + 1);
    source.close();
    EXPECT_FALSE(source.isOpen());
}

TEST_F(PsFileStreamSourceTest, NothingIsDeliveredWhilePaused) {
    source.setSink(&sink);
    ASSERT_EQ(0, source.open("", ""));
    source.pause();
    auto entries = sink.waitForEvent(MEVENT_PAUSED);
    EXPECT_EQ(1, source.getState());
    source.play();
    entries = sink.waitForEvent(MEVENT_PLAYING);
    source.pause();
    const size_t playing = indexOfEvent(entries, MEVENT_PLAYING);
    // Waiting from the playing index passes over the first paused event, which comes earlier.
    entries = sink.waitForEvent(MEVENT_PAUSED, playing);
    const size_t paused = indexOfEvent(entries, MEVENT_PAUSED, playing);
    // A seek while paused is carried out; delivery waits for play.
    source.seek(0);
    entries = sink.waitForEvent(MEVENT_SEEKED, paused);
    const size_t seeked = indexOfEvent(entries, MEVENT_SEEKED, paused);
    EXPECT_TRUE(videoNumbers(entries, paused).empty());
    source.play();
    entries = sink.waitForEvent(MEVENT_END, seeked);
    const auto resumed = videoNumbers(entries, seeked);
    ASSERT_EQ(100u, resumed.size());
    EXPECT_EQ(0, resumed.front());
    EXPECT_EQ(99, resumed.back());
}

TEST_F(PsFileStreamSourceTest, SpeedsOutsideOneSixteenthToSixteenAreIgnored) {
    ASSERT_EQ(0, source.open("", ""));
    source.setSink(&sink);
    const struct {
        double scale;
        double expected;
    } cases[] = {{0.05, 1.0}, {20.0, 1.0}, {2.0, 2.0}, {0.1, 0.0625}, {16.0, 16.0}};
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(0, source.setScale(c.scale));
        // A seek after it shows when the speed command, if any, was handled.
        source.seek(0);
        const auto entries = sink.waitForEvent(MEVENT_SEEKED, seen);
        // Moving seen past this seek's event makes the next wait need a newer one.
        seen = indexOfEvent(entries, MEVENT_SEEKED, seen) + 1;
        EXPECT_DOUBLE_EQ(c.expected, source.getScale());
    }
    source.stop();
    const auto entries = sink.waitForEvent(MEVENT_STOPPED);
    EXPECT_EQ(0, source.getState());
    // Stopping brings the speed back to 1.0 after the last case set 16.
    EXPECT_DOUBLE_EQ(1.0, source.getScale());
}

TEST_F(PsFileStreamSourceTest, ASeekMovesPlaybackAndIsAnnounced) {
    ASSERT_EQ(0, source.open("", ""));
    source.setSink(&sink);
    // 3000 ms into the list is 1 s into the second file, whose frames are numbered from 50, so
    // playback starts near frame 75.
    source.seek(3000);
    auto entries = sink.waitForEvent(MEVENT_SEEKED);
    const size_t seeking = indexOfEvent(entries, MEVENT_SEEKING);
    EXPECT_LT(seeking, indexOfEvent(entries, MEVENT_SEEKED));
    source.play();
    entries = sink.waitForEvent(MEVENT_END);
    const auto numbers = videoNumbers(entries);
    ASSERT_FALSE(numbers.empty());
    EXPECT_NEAR(75, numbers.front(), 2);
    EXPECT_EQ(99, numbers.back());
}

// Once setSink(nullptr) returns, no call reaches the old sink, also while playing.
TEST_F(PsFileStreamSourceTest, ADetachedSinkHearsNothingMore) {
    // Fails the test if any packet arrives after detached is set.
    struct GuardedSink : streamtest::StreamSinkRecorder {
        void onMediaPacket(const MPacket* packet) override {
            EXPECT_FALSE(detached.load());
            StreamSinkRecorder::onMediaPacket(packet);
        }
        std::atomic<bool> detached{false};
    } guarded;
    source.setSink(&guarded);
    ASSERT_EQ(0, source.open("", ""));
    source.play();
    guarded.waitForEvent(MEVENT_PLAYING);
    source.setSink(nullptr);
    // Set only after setSink(nullptr) has returned, so any packet that reached this sink during
    // the seek or close below would trip the check.
    guarded.detached = true;
    source.seek(0);
    source.close();
}

TEST(PsFileStreamSource, OpenFailsWithoutRecords) {
    av::PsFileStreamSource source;
    // With no records, open returns 2 and no format is known.
    EXPECT_EQ(2, source.open("", ""));
    EXPECT_FALSE(source.isOpen());
    MFormat format{};
    EXPECT_FALSE(source.getFormat(&format));
    EXPECT_FALSE(source.isLive());
}

}  // namespace
