#include "GatewayLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CLog.h"
#include "FileUtil.h"
#include "Pordexa.h"
#include "TestSupport.h"

namespace {

constexpr char kKitLine[] = "Pordexa::createStreamSource. record 0: path too long";

/// Makes the kit log a warning through its public interface: a recording whose
/// path does not fit the kit's file list.
void makeTheKitLog() {
    GBT_RecordUrl record{};
    const std::string path = "/" + std::string(300, 'p') + ".ps";
    std::snprintf(record.url, sizeof(record.url), "%s", path.c_str());
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(&record, 1, 0, 0));
}

/// A gateway line no earlier run wrote, so that a file kept from before cannot answer for it.
std::string gatewayLine() {
    return "a line of the gateway " + std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

/// The lines of text that hold part.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

/// Sets the log up in folder as the program does, then has the gateway and the
/// kit each log a warning; what reached the console.
std::string setUpAndLogBoth(const testsupport::ScratchFolder& folder, const std::string& line) {
    const std::string workingFolder = comn::getCurrentDir();
    EXPECT_EQ(0, chdir(folder.path().c_str()));
    testing::internal::CaptureStdout();
    GatewayLog::setUp();
    CLog::warning("%s\n", line.c_str());
    makeTheKitLog();
    const std::string console = testing::internal::GetCapturedStdout();
    CLog::reset();
    EXPECT_EQ(0, chdir(workingFolder.c_str()));
    return console;
}

/// Both lines are on the console once each, with the prefix that prefix matches.
void expectBothOnceWithPrefix(const std::string& console, const std::string& line,
                              const std::string& prefix) {
    for (const std::string& message : {line, std::string(kKitLine)}) {
        const std::vector<std::string> shown = linesWith(console, message);
        ASSERT_EQ(1u, shown.size()) << message << " once on the console:\n" << console;
        EXPECT_TRUE(std::regex_match(shown[0], std::regex(prefix + " warning \\| .*"))) << shown[0];
    }
}

TEST(GatewayLog, WithoutKitSettingsEveryConsoleLineHasTheDateTimeAndLevelAndTheKitsFileHoldsBoth) {
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string line = gatewayLine();
    const std::string console = setUpAndLogBoth(folder, line);

    expectBothOnceWithPrefix(console, line, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
    // The kit's default file lies beside the program.
    const std::string file = testsupport::ScratchFolder::read(
        comn::joinPath(comn::getModuleDir(), std::string("GbtDevice.log")));
    EXPECT_EQ(1u, linesWith(file, line).size()) << "the gateway's line in the kit's file";
    EXPECT_FALSE(linesWith(file, kKitLine).empty());
}

TEST(GatewayLog, TheKitsSettingsGiveTheGatewaysLinesTheSamePrefixAndFileAsTheKitsOwn) {
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // The kit reads its settings from the working folder.
    folder.write("GbtDevicelog.ini", "[Console]\nEnabled=1\nFormat=time\n[File]\nFileName=" +
                                         folder.file("kit.log") + "\nEnabled=1\n");
    const std::string line = gatewayLine();
    const std::string console = setUpAndLogBoth(folder, line);

    expectBothOnceWithPrefix(console, line, R"(\d\d:\d\d:\d\d\.\d{3})");
    const std::string file = testsupport::ScratchFolder::read(folder.file("kit.log"));
    EXPECT_EQ(1u, linesWith(file, line).size()) << file;
    EXPECT_EQ(1u, linesWith(file, kKitLine).size()) << file;
}

}  // namespace
