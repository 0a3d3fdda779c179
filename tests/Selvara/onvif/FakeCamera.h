#pragma once

// The fake ONVIF camera (fake_onvif_camera.py) as a program beside a test: started
// with its options on a port of its own, ready once that port listens, terminated
// when the object goes. What it logged is shown when the test fails.

#include <string>
#include <vector>

#include "TestSupport.h"

// Tests of other areas name the script's place themselves.
#ifndef FAKE_ONVIF_CAMERA_SCRIPT
#define FAKE_ONVIF_CAMERA_SCRIPT TEST_SOURCE_DIR "/fake_onvif_camera.py"
#endif

namespace onvif_test {

class FakeCamera {
public:
    /// Starts the camera with the script's options (for example {"--auth", "http"})
    /// and waits up to 10 s until it serves.
    explicit FakeCamera(const std::vector<std::string>& options)
        : port_(testsupport::freePort(testsupport::Transport::kTcp)),
          process_(arguments(port_, options)) {
        if (port_ > 0 &&
            testsupport::waitForPort(testsupport::Transport::kTcp, port_, 10000, &process_)) {
            base_ = "http://127.0.0.1:" + std::to_string(port_) + "/onvif/";
        }
    }

    /// The device service address; empty when the camera did not come up.
    std::string deviceAddress() const { return base_.empty() ? "" : base_ + "device_service"; }
    /// The media service address the camera names in its capabilities.
    std::string mediaAddress() const { return base_.empty() ? "" : base_ + "media_service"; }

private:
    static std::vector<std::string> arguments(int port, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"/usr/bin/python3", FAKE_ONVIF_CAMERA_SCRIPT, "--port",
                                         std::to_string(port)};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    int port_;
    testsupport::ChildProcess process_;
    std::string base_;
};

}  // namespace onvif_test
