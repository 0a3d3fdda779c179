#pragma once

// A real RTSP camera for the gateway's end-to-end tests: GStreamer's RTSP server on
// 127.0.0.1 (rtsp_camera.py) streaming live 320x240 H.264 and G.711 A-law at /live,
// open to anyone or behind a digest login, over TCP and UDP or over one of them.

#include <signal.h>

#include <memory>
#include <string>
#include <utility>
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
/// with the object, or with stop, and start brings it back on the same port (a
/// camera that reboots). freeze stops it where it is, its connections held open
/// but silent (a camera that hangs or loses its cable), until thaw.
class RtspCamera {
public:
    static constexpr char kUser[] = "camera";
    static constexpr char kPassword[] = "Gst:Secret@1";
    static constexpr int kUpMs = 20000;

    /// login: only kUser with kPassword may play the stream. transport: "tcp" or
    /// "udp" serves over that one only; "" over both.
    explicit RtspCamera(bool login, std::string transport = "")
        : port_(testsupport::freePort(testsupport::Transport::kTcp)),
          login_(login),
          transport_(std::move(transport)) {
        start();
    }
    ~RtspCamera() { thaw(); }
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    bool up() const { return up_; }

    /// Ends the camera's program (its connections break off).
    void stop() {
        thaw();
        process_.reset();
        up_ = false;
    }
    /// Stops the camera's program without ending it; whether it could be stopped.
    bool freeze() { return sendSignal(SIGSTOP); }
    /// Lets a frozen camera go on.
    void thaw() { sendSignal(SIGCONT); }
    /// Starts the camera again on its port; whether it serves.
    bool start() {
        process_ =
            std::make_unique<testsupport::ChildProcess>(arguments(port_, login_, transport_));
        up_ = port_ > 0 &&
              testsupport::waitForPort(testsupport::Transport::kTcp, port_, kUpMs, process_.get());
        return up_;
    }

    /// The stream's address, with credentials when given.
    std::string url(const std::string& user = "", const std::string& password = "") const {
        return RtspUrl::withCredentials("rtsp://127.0.0.1:" + std::to_string(port_) + "/live", user,
                                        password);
    }

    /// The Transport header of every SETUP the camera served since it last started,
    /// in order ("RTP/AVP/TCP;unicast;interleaved=0-1").
    std::vector<std::string> setups() const {
        const std::string mark = "SETUP ";
        std::vector<std::string> transports;
        for (const std::string& line : testsupport::wholeLines(process_->output())) {
            if (line.rfind(mark, 0) == 0) {
                transports.push_back(line.substr(mark.size()));
            }
        }
        return transports;
    }

private:
    bool sendSignal(int number) {
        return process_ != nullptr && process_->pid() > 0 && ::kill(process_->pid(), number) == 0;
    }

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
    bool login_;
    std::string transport_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    bool up_ = false;
};

}  // namespace gateway_test
