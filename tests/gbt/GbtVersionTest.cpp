/*
 * Checks the process-wide edition setting: it starts at GBT_VERSION_2016, returns whatever value
 * was set, even an unnamed one, and is reset afterwards.
 */
#include <gtest/gtest.h>

#include "GbtVersion.h"

namespace {

TEST(GbtVersion, TheEditionIs2016UntilSetAndKeepsAnyValueGiven) {
    EXPECT_EQ(gbt::getGbtVersion(), GBT_VERSION_2016);
    gbt::setGbtVersion(GBT_VERSION_2011);
    EXPECT_EQ(gbt::getGbtVersion(), GBT_VERSION_2011);
    gbt::setGbtVersion(static_cast<GBT_Version>(2030));
    EXPECT_EQ(static_cast<int>(gbt::getGbtVersion()), 2030);
    gbt::setGbtVersion(GBT_VERSION_2016);
}

}  // namespace
