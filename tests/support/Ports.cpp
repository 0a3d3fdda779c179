#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

namespace {

// Well-known and registered services mostly sit below this; the kernel hands out
// ports from 32768 up (bind to port 0, outgoing connections), which a test that
// names its port ahead must stay clear of.
constexpr int kLowestPort = 20000;
constexpr int kEphemeralStart = 32768;
constexpr int kAttempts = 200;

int highestPort() {
    // A machine whose ephemeral range starts lower keeps the tests below it too.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = kEphemeralStart;
    if (!(range >> low) || low > kEphemeralStart || low <= kLowestPort + 1000) {
        low = kEphemeralStart;
    }
    return low - 1;
}

// The kit's media ports come from 22000-30000 (and the RTCP port after), counted
// from the bottom in every process: devices of other tests running at the same time
// take them in bursts, so a port named ahead stays out of that range.
constexpr int kMediaPoolLow = 22000;
constexpr int kMediaPoolHigh = 30001;

int randomPort(int count) {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    const int lastFirst = highestPort() - count + 1;
    // First ports below the pool, then those above it, numbered as one run.
    const int below = std::max(0, std::min(kMediaPoolLow - count + 1, lastFirst + 1) - kLowestPort);
    const int aboveStart = kMediaPoolHigh + 1;
    const int above = std::max(0, lastFirst - aboveStart + 1);
    int port = 0;
    if (below + above == 0) {
        port = std::uniform_int_distribution<int>(kLowestPort, lastFirst)(generator);
    } else {
        const int n = std::uniform_int_distribution<int>(0, below + above - 1)(generator);
        port = n < below ? kLowestPort + n : aboveStart + (n - below);
    }
    return count > 1 ? port & ~1 : port;
}

/// Binds port on every local address (so a peer on 127.0.0.1 or on any address
/// counts as using it); -1 when taken.
int bindPort(Transport transport, int port) {
    const int fd = socket(
        AF_INET, (transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

/// Where the test processes of this user note which ports they handed out: one file
/// per port, locked by the process that holds it. "" when it cannot be made.
std::string claimFolder() {
    static const std::string folder = [] {
        const char* base = getenv("TMPDIR");
        const std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                 "/pordexa-ports-" + std::to_string(getuid());
        struct stat info {};
        const bool usable = (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) &&
                            stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                            info.st_uid == getuid();
        return usable ? path : std::string();
    }();
    return folder;
}

/// The claim files this process holds open, and so locked, until it ends; the
/// kernel lets the locks go then, however the process ends.
std::vector<int>& heldClaims() {
    static std::vector<int> held;
    return held;
}

/// Claims the ports first..first+count-1 against every other test process of the
/// machine (and against this one's earlier claims): a port goes to one taker at a
/// time, even when the takers check it free in the same moment. False when one of
/// them is held already (then none is claimed). Without a claim folder, true.
bool claimPorts(Transport transport, int first, int count) {
    const std::string folder = claimFolder();
    if (folder.empty()) {
        return true;
    }
    std::vector<int> claimed;
    for (int port = first; port < first + count; ++port) {
        const std::string file =
            folder + (transport == Transport::kUdp ? "/udp-" : "/tcp-") + std::to_string(port);
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock conflicts between open files, so this process's own claims count too.
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            for (int held : claimed) {
                close(held);
            }
            return false;
        }
        claimed.push_back(fd);
    }
    heldClaims().insert(heldClaims().end(), claimed.begin(), claimed.end());
    return true;
}

bool portsFree(Transport transport, int first, int count) {
    std::vector<int> bound;
    for (int port = first; port < first + count; ++port) {
        const int fd = bindPort(transport, port);
        if (fd < 0) {
            break;
        }
        bound.push_back(fd);
    }
    const bool free = static_cast<int>(bound.size()) == count;
    for (int fd : bound) {
        close(fd);
    }
    return free;
}

/// The inodes of the sockets this process holds open.
std::set<std::string> ownSocketInodes() {
    std::set<std::string> inodes;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return inodes;
    }
    char target[64];
    for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 9 && std::strncmp(target, "socket:[", 8) == 0) {
            inodes.insert(std::string(target + 8, static_cast<size_t>(n) - 9));
        }
    }
    closedir(folder);
    return inodes;
}

/// Whether the kernel's socket tables list the port as bound (UDP) or listening
/// (TCP), IPv4 or IPv6; with owners given, whether one of those sockets has the
/// port as its local port, in any state.
bool portInUse(Transport transport, int port, const std::set<std::string>* owners = nullptr) {
    constexpr const char* kListening = "0A";
    const bool udp = transport == Transport::kUdp;
    for (const char* table : udp ? std::vector<const char*>{"/proc/net/udp", "/proc/net/udp6"}
                                 : std::vector<const char*>{"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            std::string skipped;
            std::string inode;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos ||
                std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) {
                continue;
            }
            if (owners != nullptr) {
                // tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, timeout, then the inode.
                for (int i = 0; i < 5; ++i) {
                    fields >> skipped;
                }
                fields >> inode;
                if (owners->count(inode) != 0) {
                    return true;
                }
                continue;
            }
            if (udp || state == kListening) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int freePort(Transport transport, int count) {
    if (count < 1) {
        return 0;
    }
    static std::mutex claiming;
    std::lock_guard<std::mutex> lock(claiming);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = randomPort(count);
        if (claimPorts(transport, port, count) && portsFree(transport, port, count)) {
            return port;
        }
    }
    return 0;
}

bool processHoldsPort(Transport transport, int port) {
    const std::set<std::string> owners = ownSocketInodes();
    return portInUse(transport, port, &owners);
}

bool waitForPort(Transport transport, int port, int timeoutMs, ChildProcess* peer) {
    // The kernel tells no one when a port gets bound: look again every few
    // milliseconds, within the time given.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (portInUse(transport, port)) {
            return true;
        }
        if ((peer != nullptr && peer->exited()) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
