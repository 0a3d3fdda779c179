#pragma once

// A network of the test's own: the calling thread (and every thread and child
// process it starts afterwards) moves into a new network namespace that holds
// only a loopback interface, up, with a route for the WS-Discovery multicast
// group on it. Nothing sent from there can leave the machine, and the fixed
// discovery port 3702 is the test's alone.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace onvif_test {

inline bool writeProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

/// Enters a fresh private network. Without root, a user namespace that maps the
/// caller to root gives the rights for it (the process must not have started a
/// thread yet then). False with the reason in error when neither works.
inline bool enterPrivateNetwork(std::string& error) {
    if (unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 ||
            !writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            error = std::string("cannot make a network namespace: ") + std::strerror(errno) +
                    " (run as root, or allow user namespaces)";
            return false;
        }
    }
    const int status =
        std::system("ip link set lo up && ip route add 239.255.255.250/32 dev lo >/dev/null 2>&1");
    if (status != 0) {
        error = "cannot set the private network up with ip (package iproute2)";
        return false;
    }
    return true;
}

}  // namespace onvif_test
