// The program Selvara as the README starts it: its dialog opens on a display,
// and without one it says how to run it under xvfb-run.

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

// Starts the program in the scratch folder, waits (at most 30 s) until the X
// server lists the dialog's window, then ends the program.
constexpr char kShowAndEnd[] = R"(cd "$2" || exit 4
"$1" & program=$!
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

}  // namespace

TEST(SelvaraProgram, TheDialogOpensOnAnXDisplayWithTheLogsSetUpBeforeIt) {
    if (!testsupport::havePrograms({"Xvfb", "xwininfo"})) {
        GTEST_SKIP() << "Xvfb and xwininfo come with scripts/setup-debian.sh";
    }
    testsupport::XDisplay display("1024x768x24");
    ASSERT_TRUE(display.valid());
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // The kit's log settings in the working folder: its file writer opens the
    // file as soon as the program sets the logs up, before any Start.
    folder.write("GbtDevicelog.ini", "[File]\nFileName=kit.log\nEnabled=1\n");
    // Without a platform named outright (another test of this program may have
    // named the offscreen one), so that the window lands on the X display.
    testsupport::ChildProcess run(
        display.clientCommand({"env", "-u", "QT_QPA_PLATFORM", "sh", "-c", kShowAndEnd, "sh",
                               SELVARA_PROGRAM, folder.path()}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitExit(60000));
    EXPECT_EQ(0, run.code()) << run.output();
    EXPECT_NE(std::string::npos, run.output().find("Selvara联网网关")) << run.output();
    EXPECT_TRUE(testsupport::ScratchFolder::exists(folder.file("kit.log")));
}

TEST(SelvaraProgram, WithoutADisplayItSaysHowToRunItUnderXvfb) {
    std::string output;
    const int status = testsupport::run(
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + SELVARA_PROGRAM,
        &output, 30000);
    EXPECT_EQ(1, status) << output;
    EXPECT_NE(std::string::npos, output.find("xvfb-run -a")) << output;
}
