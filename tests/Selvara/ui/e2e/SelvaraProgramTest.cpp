// The program Selvara as the README starts it: its dialog opens on a display,
// and without one it says how to run it under xvfb-run.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Starts the program in the scratch folder, says its pid, waits (at most 30 s)
// until the X server lists the dialog's window, then ends the program.
constexpr char kShowAndEnd[] = R"(cd "$2" || exit 4
"$1" & program=$!
echo "pid $program"
tries=0
while [ $tries -lt 300 ]; do
  if xwininfo -root -tree | grep -F 'Selvara联网网关'; then
    kill $program; wait $program; exit 0
  fi
  kill -0 $program 2>/dev/null || exit 3
  sleep 0.1; tries=$((tries + 1))
done
kill $program; exit 1
)";

/// The program on a virtual X display, with a scratch folder to run it in.
class SelvaraProgramOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"Xvfb", "xwininfo"})) {
            GTEST_SKIP() << "Xvfb and xwininfo come with scripts/setup-debian.sh";
        }
        display = std::make_unique<testsupport::XDisplay>("1024x768x24");
        ASSERT_TRUE(display->valid());
        ASSERT_TRUE(folder.valid());
    }

    /// Runs kShowAndEnd in the folder; what it printed. The test fails when the
    /// dialog did not show.
    std::string showAndEnd() {
        // Without a platform named outright (another test of this program may
        // have named the offscreen one), so that the window lands on the X display.
        testsupport::ChildProcess run(
            display->clientCommand({"env", "-u", "QT_QPA_PLATFORM", "sh", "-c", kShowAndEnd, "sh",
                                    SELVARA_PROGRAM, folder.path()}));
        EXPECT_TRUE(run.started());
        EXPECT_TRUE(run.waitExit(60000));
        EXPECT_EQ(0, run.code()) << run.output();
        return run.output();
    }

    std::unique_ptr<testsupport::XDisplay> display;
    testsupport::ScratchFolder folder;
};

}  // namespace

TEST_F(SelvaraProgramOnDisplay, TheDialogOpensOnAnXDisplayWithTheLogsSetUpBeforeIt) {
    // The kit's log settings in the working folder: its file writer opens the
    // file as soon as the program sets the logs up, before any Start.
    folder.write("GbtDevicelog.ini", "[File]\nFileName=kit.log\nEnabled=1\n");
    const std::string output = showAndEnd();
    EXPECT_NE(std::string::npos, output.find("Selvara联网网关")) << output;
    EXPECT_TRUE(testsupport::ScratchFolder::exists(folder.file("kit.log")));
}

// The log file is appended to run after run: where each run begins must show.
TEST_F(SelvaraProgramOnDisplay,
       EachRunBeginsItsLinesInTheKitsLogFileWithALineNamingTheProgramAndItsPid) {
    folder.write("GbtDevicelog.ini", "[File]\nFileName=kit.log\nEnabled=1\nFormat=datetime\n");
    std::vector<std::string> marks;
    for (int run = 0; run < 2; ++run) {
        const std::string output = showAndEnd();
        std::smatch pid;
        ASSERT_TRUE(std::regex_search(output, pid, std::regex("pid (\\d+)"))) << output;
        marks.push_back("--- Selvara starts. pid " + pid.str(1));
    }
    ASSERT_NE(marks[0], marks[1]);
    std::istringstream log(testsupport::ScratchFolder::read(folder.file("kit.log")));
    std::vector<std::string> marked;
    for (std::string line; std::getline(log, line);) {
        if (line.find("--- Selvara starts.") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(
                line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} info \| --- .*)")))
                << line;
            marked.push_back(line.substr(line.find("--- ")));
        }
    }
    EXPECT_EQ(marks, marked) << "one line for each run, in the order they ran";
}

TEST(SelvaraProgram, WithoutADisplayItSaysHowToRunItUnderXvfb) {
    std::string output;
    const int status = testsupport::run(
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + SELVARA_PROGRAM,
        &output, 30000);
    EXPECT_EQ(1, status) << output;
    EXPECT_NE(std::string::npos, output.find("xvfb-run -a")) << output;
}
