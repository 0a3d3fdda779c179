/*
 * Starts peer programs for tests and looks after them until they end. Each child runs in a process
 * group of its own, with stdout and stderr sent to a temporary file. Its exit code is read with
 * WNOWAIT, so the leader stays unreaped until terminateGroup, and its group id cannot pass to
 * another process before then. The destructor ends the whole group, prints the output if the test
 * failed, and removes the file. run and havePrograms use this to run shell commands and to look
 * for tools on PATH.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr int kTerminateWaitMs = 5000;
// A peer that talks a lot shows its last words, where its failure is.
constexpr size_t kShownOutputLimit = 64 * 1024;

// mkostemp puts unique characters in place of XXXXXX and creates the file. Only the path is kept:
// the child opens it again itself. An empty string means failure, and the constructor then leaves
// the child unstarted.
std::string makeOutputFile() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pordexa-peer-XXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    return pattern;
}

bool spawn(std::vector<std::string>& args, const std::string& outputPath, pid_t* pid) {
    // argv points into the strings' own buffers, which is why args is taken by non-const reference
    // and must outlive posix_spawnp.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, so a child never waits for input; stdout appends to the file, and
    // stderr is a copy of it, so both streams end up in one file in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that its helpers (Kamailio's workers, a shell's
    // children) end with it. Signals the test process may block or ignore are
    // given back their defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const bool spawned =
        posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

}  // namespace

// An empty args, a file that cannot be made, or a failed spawn all leave pid_ at or set to -1. In
// that case started() is false and the other members do nothing.
ChildProcess::ChildProcess(std::vector<std::string> args) {
    if (args.empty()) {
        return;
    }
    name_ = args[0];
    outputPath_ = makeOutputFile();
    if (outputPath_.empty() || !spawn(args, outputPath_, &pid_)) {
        pid_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        terminateGroup();
        // Only the last 64 KiB is shown, with "..." in front, and only while the current test has
        // a failure.
        if (showOutputOnFailure_ && ::testing::Test::HasFailure()) {
            std::string text = output();
            if (text.size() > kShownOutputLimit) {
                text = "...\n" + text.substr(text.size() - kShownOutputLimit);
            }
            std::cerr << "---- output of " << name_ << " (exit code " << code_ << ") ----\n"
                      << text << (text.empty() || text.back() == '\n' ? "" : "\n") << "---- end of "
                      << name_ << "'s output ----" << std::endl;
        }
    }
    if (!outputPath_.empty()) {
        unlink(outputPath_.c_str());
    }
}

void ChildProcess::terminateGroup() {
    if (!exited()) {
        // The negative pid signals the whole group. The child has kTerminateWaitMs to stop after
        // SIGTERM before SIGKILL.
        kill(-pid_, SIGTERM);
        if (!waitExit(kTerminateWaitMs)) {
            kill(-pid_, SIGKILL);
        }
    }
    // The leader is not reaped before this point, so the group id still names our
    // group alone: what of it outlived the leader ends here.
    kill(-pid_, SIGKILL);
    int status = 0;
    // The code is only filled in if exited() has not already recorded it. A death by signal
    // becomes 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    if (waitpid(pid_, &status, 0) == pid_ && code_ < 0) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

bool ChildProcess::exited() {
    if (pid_ <= 0) {
        return false;
    }
    if (code_ >= 0) {
        return true;
    }
    // WNOWAIT leaves the ended leader unreaped until the destructor; see terminateGroup.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return false;
    }
    // For a child killed by a signal, si_status holds the signal number, so this gives the same
    // 128-plus code that terminateGroup builds from the wait status.
    code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

bool ChildProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd becomes readable when the process ends, so poll wakes at once rather than at the
    // deadline.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    while (!exited()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        if (pidFd >= 0) {
            pollfd readable{pidFd, POLLIN, 0};
            poll(&readable, 1, static_cast<int>(left));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (pidFd >= 0) {
        close(pidFd);
    }
    // Checked once more so that an exit that lands right at the deadline still counts.
    return exited();
}

std::string ChildProcess::output() const { return ScratchFolder::read(outputPath_); }

int run(const std::string& command, std::string* output, int timeoutMs) {
    ChildProcess shell({"/bin/sh", "-c", command});
    shell.setShowOutputOnFailure(false);
    if (!shell.started()) {
        return -1;
    }
    // If the time runs out, -1 is returned, but the shell's group is still ended by its destructor
    // when this function returns.
    const bool ended = shell.waitExit(timeoutMs);
    if (output != nullptr) {
        *output = shell.output();
        if (!ended) {
            *output += "\n(stopped after " + std::to_string(timeoutMs) + " ms)\n";
        }
    }
    return ended ? shell.code() : -1;
}

bool havePrograms(const std::vector<std::string>& names) {
    const char* path = getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (const std::string& name : names) {
        bool found = false;
        // The loop runs through begin == size, so a trailing colon yields an empty folder, which
        // means the current directory. For example, "/usr/bin::/bin" checks "/usr/bin", "." and
        // "/bin".
        for (size_t begin = 0; begin <= folders.size() && !found;) {
            size_t end = folders.find(':', begin);
            if (end == std::string::npos) {
                end = folders.size();
            }
            const std::string folder = folders.substr(begin, end - begin);
            found = access(((folder.empty() ? "." : folder) + "/" + name).c_str(), X_OK) == 0;
            begin = end + 1;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace testsupport
