/*
 * Starts external programs for the end-to-end tests with posix_spawnp, with stdout and stderr sent
 * to /dev/null. exited polls waitpid without blocking and keeps the exit code once the child is
 * reaped. The destructor sends SIGTERM, waits up to about five seconds, then sends SIGKILL and
 * reaps. freeUdpPort binds to loopback port 0 so the kernel picks a free port, reads it back and
 * closes the socket.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace sipua_e2e {

ChildProcess::ChildProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On failure pid_ becomes -1, so started() is false and the destructor and exited() leave it
    // alone.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || exited()) {
        return;
    }
    kill(pid_, SIGTERM);
    // Fifty checks 100 ms apart give the child about five seconds after SIGTERM before SIGKILL.
    for (int i = 0; i < 50 && !exited(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::exited() {
    if (!exited_ && pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
    }
    return exited_;
}

int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    return ntohs(local.sin_port);
}

}  // namespace sipua_e2e
