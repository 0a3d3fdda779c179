#pragma once

// The fake ONVIF camera (fake_onvif_camera.py) as a child process of a test:
// started with its options, ready once it has printed the address of its device
// service, terminated when the object goes. Its log goes to standard error, so
// a failing test shows what the camera saw.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace onvif_test {

constexpr char kPython[] = "/usr/bin/python3";

class FakeCamera {
public:
    /// Starts the camera with the script's options (for example {"--auth", "http"})
    /// and waits up to 10 s for its ready line.
    explicit FakeCamera(std::vector<std::string> options) {
        std::vector<std::string> args = {kPython, TEST_SOURCE_DIR "/fake_onvif_camera.py"};
        args.insert(args.end(), options.begin(), options.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (pid_ > 0) {
            readReadyLine(out[0]);
        }
        close(out[0]);
    }

    ~FakeCamera() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    /// The device service address; empty when the camera did not come up.
    const std::string& deviceAddress() const { return deviceAddress_; }
    /// The media service address the camera names in its capabilities.
    std::string mediaAddress() const {
        const size_t path = deviceAddress_.rfind("/device_service");
        return path == std::string::npos ? std::string()
                                         : deviceAddress_.substr(0, path) + "/media_service";
    }

private:
    void readReadyLine(int fd) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            char chunk[256];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(fd, chunk, sizeof(chunk))) <= 0) {
                return;
            }
            line.append(chunk, static_cast<size_t>(got));
        }
        const std::string prefix = "ready ";
        if (line.compare(0, prefix.size(), prefix) == 0) {
            deviceAddress_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
        }
    }

    pid_t pid_ = -1;
    std::string deviceAddress_;
};

}  // namespace onvif_test
