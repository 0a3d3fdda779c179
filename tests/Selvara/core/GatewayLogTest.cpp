#include "GatewayLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CLog.h"
#include "FileUtil.h"
#include "Pordexa.h"
#include "TestSupport.h"

namespace {

/// Makes the kit log a warning through its public interface: a recording whose
/// path does not fit the kit's file list.
void makeTheKitLog() {
    GBT_RecordUrl record{};
    const std::string path = "/" + std::string(300, 'p') + ".ps";
    std::snprintf(record.url, sizeof(record.url), "%s", path.c_str());
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(&record, 1, 0, 0));
}

TEST(GatewayLog, TheGatewaysAndTheKitsLinesReachTheConsoleAndTheKitsFileWhenItsSettingsAskForOne) {
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // The kit reads its settings from the working folder.
    folder.write("GbtDevicelog.ini", "[Console]\nEnabled=1\n[File]\nFileName=" +
                                         folder.file("kit.log") + "\nEnabled=1\n");
    const std::string workingFolder = comn::getCurrentDir();
    ASSERT_EQ(0, chdir(folder.path().c_str()));

    testing::internal::CaptureStdout();
    GatewayLog::setUp();
    CLog::warning("a line of the gateway\n");
    makeTheKitLog();
    const std::string console = testing::internal::GetCapturedStdout();
    CLog::reset();
    EXPECT_EQ(0, chdir(workingFolder.c_str()));

    EXPECT_NE(std::string::npos, console.find(" warning | a line of the gateway\n")) << console;
    EXPECT_NE(std::string::npos,
              console.find("Pordexa::createStreamSource. record 0: path too long"))
        << console;
    EXPECT_NE(std::string::npos, testsupport::ScratchFolder::read(folder.file("kit.log"))
                                     .find("Pordexa::createStreamSource. record 0: path too long"));
}

}  // namespace
