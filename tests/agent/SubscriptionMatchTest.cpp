// What a subscription of the platform matches: its DeviceID and its time window,
// and the names of the position timers that belong to subscriptions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SubscriptionAlarm.h"
#include "SubscriptionCatalog.h"
#include "SubscriptionPosition.h"

namespace {

// The two IDs differ only in their last digit.
constexpr const char* kCamera1 = "34020000001320000011";
constexpr const char* kCamera2 = "34020000001320000012";

TEST(SubscriptionMatchTest, ASubscriptionMatchesItsDeviceIdInsideItsWindowBoundsIncluded) {
    const int64_t now = 1700000000;
    const struct {
        const char* name;
        const char* deviceId;
        int64_t start;
        int64_t end;
        bool matches;
    } cases[] = {
        {"open window", kCamera1, 0, 0, true},
        {"other device", kCamera2, 0, 0, false},
        {"a longer ID", "340200000013200000011", 0, 0, false},
        {"starts now", kCamera1, now, 0, true},
        {"starts later", kCamera1, now + 1, 0, false},
        {"ends now", kCamera1, 0, now, true},
        {"ended", kCamera1, 0, now - 1, false},
        {"inside", kCamera1, now - 10, now + 10, true},
        {"negative bounds are open", kCamera1, -5, -5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs through both the catalog and the alarm subscription, so their rules must
        // agree.
        gbt::SubscriptionCatalog catalog;
        std::strcpy(catalog.DeviceID, kCamera1);
        catalog.startTime = c.start;
        catalog.endTime = c.end;
        EXPECT_EQ(c.matches, catalog.matches(c.deviceId, now));
        gbt::SubscriptionAlarm alarm;
        std::strcpy(alarm.filter.DeviceID, kCamera1);
        alarm.filter.StartTime = c.start;
        alarm.filter.EndTime = c.end;
        EXPECT_EQ(c.matches, alarm.matches(c.deviceId, now));
    }
}

TEST(SubscriptionMatchTest, OnlyThePositionTimerOfASubscriptionNamesIt) {
    int id = 0;
    // A name made by positionTimerName gives back the same id, 42.
    EXPECT_TRUE(gbt::positionTimerId(gbt::positionTimerName(42), id));
    EXPECT_EQ(42, id);
    // None of these parse: a device ID, a name with trailing text, a prefix with no number, a
    // number too large for int, and an unrelated timer name.
    for (const std::string& name :
         {std::string(kCamera1), gbt::positionTimerName(42) + "x",
          std::string("position subscription "), std::string("position subscription 99999999999"),
          std::string("settle")}) {
        EXPECT_FALSE(gbt::positionTimerId(name, id)) << name;
    }
}

}  // namespace
