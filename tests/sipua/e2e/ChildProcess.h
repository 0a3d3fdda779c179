#pragma once

// A program the end-to-end tests run beside the SIP layer (sipp, Kamailio).

#include <sys/types.h>

#include <string>
#include <vector>

namespace sipua_e2e {

/// Starts args[0] (searched in PATH) with its output to /dev/null; a child still
/// running when the object goes is terminated and reaped.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    /// True once the child has ended (checked without waiting).
    bool exited();
    /// Its exit code (128 when a signal ended it), -1 while it runs.
    int code() const { return code_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

/// A UDP port of 127.0.0.1 that was free a moment ago.
int freeUdpPort();

}  // namespace sipua_e2e
