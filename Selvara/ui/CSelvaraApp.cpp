/*
 * Runs the gateway. It checks for a display before any Qt object exists, sets up logging, creates
 * the QApplication, starts FFmpeg's network layer, and shows the operator dialog modally until it
 * closes. The dialog sits in its own scope, so the dialog and the device it owns are destroyed
 * before avformat_network_deinit runs.
 */
#include "CSelvaraApp.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CSelvaraDlg.h"
#include "DemoGatewayDevice.h"
#include "FileUtil.h"
#include "GatewayLog.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to empty text counts as unset.
    return value != nullptr && value[0] != '\0';
}

/// Whether Qt can find a window system: a platform named outright, an X or a
/// Wayland display.
bool haveDisplay() {
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

}  // namespace

int CSelvaraApp::run(int argc, char** argv) {
    // Checked before QApplication is made, so the program can end with a usable hint and exit code
    // 1.
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "Selvara: no display to show the dialog on. Run it under a virtual one:\n"
                     "    xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "Selvara");
        return 1;
    }
    GatewayLog::setUp();
    QApplication application(argc, argv);
    avformat_network_init();
    {
        // The program's folder is where the environment looks for its settings and manual.
        const std::string programFolder = comn::getModuleDir();
        CSelvaraDlg dialog(std::make_unique<DemoGatewayDevice>(DemoEnvironment::kit()),
                           DialogEnvironment::program(programFolder));
        dialog.exec();
    }
    avformat_network_deinit();
    return 0;
}
