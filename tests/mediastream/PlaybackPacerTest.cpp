/*
 * Checks that the pacer turns a packet's media stamp and a clock reading into a wait in
 * milliseconds, with audio and video anchored apart. Steps inside one runSteps call share the
 * pacer's anchors, while setScale and reset between calls change the speed and drop them.
 */
#include <gtest/gtest.h>

#include "PlaybackPacer.h"

namespace {

// One call of delayMs and the wait it must give back; a negative wait means the packet is already
// late.
struct Step {
    const char* what;
    bool audio;
    int64_t pts;  // microseconds
    int64_t now;  // microseconds
    int64_t delayMs;
};

void runSteps(av::PlaybackPacer& pacer, std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.delayMs, pacer.delayMs(s.audio, s.pts, s.now));
    }
}

TEST(PlaybackPacer, HoldsEachPacketUntilItsTimeWithoutDrift) {
    av::PlaybackPacer pacer;
    // Video anchors 1 s of media at 5 s of clock, so 1120000 is due at 5120000 and is 30 ms late
    // at 5150000, while 1160000 stays due at 5160000, 10 ms ahead. A media jump above 2 s
    // re-anchors, but exactly 2 s is paced as 2000 ms.
    runSteps(pacer, {
                        {"first anchors", false, 1000000, 5000000, 0},
                        {"40 ms on, at once", false, 1040000, 5000000, 40},
                        {"on time", false, 1080000, 5080000, 0},
                        {"sent 30 ms late", false, 1120000, 5150000, -30},
                        // The anchor moved by the media step: the schedule holds.
                        {"next keeps the schedule", false, 1160000, 5150000, 10},
                        {"audio anchors apart", true, 1000000, 5150000, 0},
                        {"audio 20 ms on", true, 1020000, 5150000, 20},
                        {"a step back re-anchors", false, 900000, 5150000, 0},
                        {"then anchors again", false, 940000, 5150000, 0},
                        {"and paces", false, 980000, 5150000, 40},
                        {"more than 2 s on", false, 3000001, 5150000, 0},
                        {"anchors again", false, 3040000, 5150000, 0},
                        {"exactly 2 s on is paced", false, 5040000, 5150000, 2000},
                    });
}

TEST(PlaybackPacer, SpeedScalesTheClockAndResetForgetsTheAnchors) {
    av::PlaybackPacer pacer;
    pacer.setScale(2, 1);
    runSteps(pacer, {
                        {"anchors", false, 0, 1000000, 0},
                        {"40 ms of media in 20 ms", false, 40000, 1000000, 20},
                    });
    pacer.setScale(1, 4);
    runSteps(pacer, {
                        {"anchors after the change", false, 80000, 1000000, 0},
                        {"40 ms of media in 160 ms", false, 120000, 1000000, 160},
                    });
    pacer.setScale(0, 16);  // ignored speed, anchors still forgotten
    runSteps(pacer, {{"anchors", false, 160000, 9000000, 0}});
    // A long pause: on resume the schedule starts afresh instead of bursting.
    pacer.reset();
    runSteps(pacer, {
                        {"resume anchors", false, 200000, 60000000, 0},
                        {"paced again", false, 240000, 60000000, 160},
                    });
}

// Clock readings of a machine up for years, at the highest speed, do not overflow.
TEST(PlaybackPacer, LongUptimeAtHighSpeedStaysExact) {
    av::PlaybackPacer pacer;
    // A speed of 256/16 is 16, so 1.6 s of media gives a wait of 100 ms.
    pacer.setScale(256, 16);
    // Ten years in microseconds: 315360000 s times 1000000, about 3.2e14.
    const int64_t tenYears = int64_t{315360000} * 1000000;
    runSteps(pacer, {
                        {"anchors", false, 0, tenYears, 0},
                        {"16 times faster", false, 1600000, tenYears, 100},
                    });
}

}  // namespace
