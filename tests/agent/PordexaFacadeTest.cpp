// The kit facade: its version, the process-wide edition, and the process-wide
// services its objects start and stop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CLog.h"
#include "Pordexa.h"
#include "TestSupport.h"

namespace {

TEST(PordexaFacadeTest, TheVersionIsFixedAndTheEditionIs2016UntilSet) {
    EXPECT_STREQ("1.0.1", gbt::Pordexa::getVersion());
    EXPECT_EQ(GBT_VERSION_2016, gbt::Pordexa::getGbtVersion());
    gbt::Pordexa::setGbtVersion(GBT_VERSION_2022);
    EXPECT_EQ(GBT_VERSION_2022, gbt::Pordexa::getGbtVersion());
    gbt::Pordexa::setGbtVersion(GBT_VERSION_2016);
}

TEST(PordexaFacadeTest, OnlyTheFirstLiveObjectSetsTheLogUp) {
    testsupport::ScratchFolder folder;
    char previous[4096] = {};
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(folder.path().c_str()));
    auto settings = [&](const std::string& file) {
        folder.write("GbtDevicelog.ini", "[File]\nFileName=" + file + "\nEnabled=1\n");
    };
    settings("first.log");
    {
        gbt::Pordexa first;
        settings("second.log");
        gbt::Pordexa second;
        gbt::Pordexa copy(second);
        copy = first;
        CLog::info("while three live\n");
    }
    EXPECT_NE(std::string::npos,
              testsupport::ScratchFolder::read(folder.file("first.log")).find("while three live"));
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("second.log")));
    {
        gbt::Pordexa again;
        CLog::info("after all went\n");
    }
    EXPECT_NE(std::string::npos,
              testsupport::ScratchFolder::read(folder.file("second.log")).find("after all went"));
    CLog::reset();
    ASSERT_EQ(0, chdir(previous));
}

}  // namespace
