#pragma once

// A real RTSP camera for the gateway's end-to-end tests: GStreamer's RTSP server on
// 127.0.0.1 (rtsp_camera.py) streaming live 320x240 H.264 and G.711 A-law at /live,
// open to anyone or behind a digest login, over TCP and UDP or over one of them.

#include <string>
#include <vector>

#include "RtspUrl.h"
#include "TestSupport.h"

namespace gateway_test {

/// True when python3-gi with GStreamer's RTSP server and the camera's encoders are
/// installed.
inline bool haveGstreamerRtsp() {
    return testsupport::run(
               "/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
               "'1.0'); from gi.repository import GstRtspServer\"") == 0 &&
           testsupport::run(
               "gst-inspect-1.0 x264enc && gst-inspect-1.0 alawenc && "
               "gst-inspect-1.0 rtph264pay") == 0;
}

/// The camera as a program beside the test, serving once its port listens; it ends
/// with the object.
class RtspCamera {
public:
    static constexpr char kUser[] = "camera";
    static constexpr char kPassword[] = "Gst:Secret@1";
    static constexpr int kUpMs = 20000;

    /// login: only kUser with kPassword may play the stream. transport: "tcp" or
    /// "udp" serves over that one only; "" over both.
    explicit RtspCamera(bool login, const std::string& transport = "")
        : port_(testsupport::freePort(testsupport::Transport::kTcp)),
          process_(arguments(port_, login, transport)) {
        up_ = port_ > 0 &&
              testsupport::waitForPort(testsupport::Transport::kTcp, port_, kUpMs, &process_);
    }

    bool up() const { return up_; }

    /// The stream's address, with credentials when given.
    std::string url(const std::string& user = "", const std::string& password = "") const {
        return RtspUrl::withCredentials("rtsp://127.0.0.1:" + std::to_string(port_) + "/live", user,
                                        password);
    }

    /// The Transport header of every SETUP the camera served so far, in order
    /// ("RTP/AVP/TCP;unicast;interleaved=0-1"); only whole lines count.
    std::vector<std::string> setups() const {
        const std::string output = process_.output();
        std::vector<std::string> transports;
        const std::string mark = "SETUP ";
        for (size_t at = output.find(mark); at != std::string::npos;
             at = output.find(mark, at + 1)) {
            const size_t end = output.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            if (at == 0 || output[at - 1] == '\n') {
                transports.push_back(output.substr(at + mark.size(), end - at - mark.size()));
            }
        }
        return transports;
    }

private:
    static std::vector<std::string> arguments(int port, bool login, const std::string& transport) {
        std::vector<std::string> args = {"/usr/bin/python3", TEST_SOURCE_DIR "/rtsp_camera.py",
                                         "--port", std::to_string(port)};
        if (login) {
            args.insert(args.end(), {"--user", kUser, "--password", kPassword});
        }
        if (!transport.empty()) {
            args.insert(args.end(), {"--transport", transport});
        }
        return args;
    }

    int port_;
    testsupport::ChildProcess process_;
    bool up_ = false;
};

}  // namespace gateway_test
