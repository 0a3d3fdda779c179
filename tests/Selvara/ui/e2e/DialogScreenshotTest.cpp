// The dialog on a real X server: every Chinese text is drawn with real glyphs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

TEST(DialogScreenshot, EveryChineseLabelIsDrawnWithRealGlyphsUnderXvfb) {
    if (!testsupport::havePrograms({"Xvfb"})) {
        GTEST_SKIP() << "Xvfb comes with scripts/setup-debian.sh";
    }
    testsupport::XDisplay display("1280x1024x24");
    ASSERT_TRUE(display.valid());
    // Taken in a folder of this run's own, and kept in the build folder once checked:
    // runs at the same time do not take each other's picture.
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string picture = folder.file("Selvara_dialog.png");
    testsupport::ChildProcess shot(display.clientCommand({SELVARA_SCREENSHOT_PROGRAM, picture}));
    ASSERT_TRUE(shot.started());
    ASSERT_TRUE(shot.waitExit(90000));
    const std::string output = shot.output();
    EXPECT_EQ(0, shot.code()) << output;
    EXPECT_EQ(std::string::npos, output.find("MISSING")) << output;
    for (const char* text : {"选择IP地址:",
                             "搜索",
                             "onvif鉴权",
                             "用户名：",
                             "密码：",
                             "rtsp地址:",
                             "gbt28181服务端设置",
                             "服务器IP：",
                             "端      口：",
                             "服务器ID：",
                             "用 户 名：",
                             "密     码：",
                             "GBT本地IP：",
                             "GBT本地通信端口：",
                             "启动",
                             "取消",
                             "软件使用教程",
                             "点击打开软件使用说明",
                             "发送报警",
                             "更新位置",
                             "关于 Selvara(&A)...",
                             "Selvara联网网关",
                             "关于 Selvara",
                             "Selvara，1.0 版",
                             "确定"}) {
        EXPECT_NE(std::string::npos, output.find(std::string("ok ") + text + " [")) << text;
    }
    const testsupport::Bytes png = testsupport::readBytes(picture);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(0x89, png[0]);
    EXPECT_EQ('P', png[1]);
    const std::string kept =
        std::string(SELVARA_SCREENSHOT_FILE) + ".part" + std::to_string(getpid());
    EXPECT_TRUE(testsupport::writeBytes(kept, png) &&
                std::rename(kept.c_str(), SELVARA_SCREENSHOT_FILE) == 0);
}
