#pragma once

// What the transport's end-to-end tests share: an H.264 clip muxed into program
// stream frames, feeding a channel in real time, waiting for a file a program
// writes, and a tshark capture of the test's own ports on the loopback interface.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodecName.h"
#include "MediaPacket.h"
#include "PSMuxer.h"
#include "RtpMediaChannel.h"
#include "Socket.h"
#include "TestSupport.h"

namespace transport_e2e {

using testsupport::Bytes;

constexpr int kFramesPerSecond = 25;
constexpr int64_t kFrameTicks = 90000 / kFramesPerSecond;

/// An H.264 clip (160x120, a key frame every 10) muxed frame by frame into program
/// stream packets, and the whole stream as one block.
struct ProgramStream {
    std::vector<av::MediaPacketPtr> frames;
    Bytes bytes;
};

inline ProgramStream makeProgramStream(const testsupport::ScratchFolder& folder, int frames) {
    ProgramStream out;
    const std::string clip = folder.file("clip.h264");
    std::string log;
    if (testsupport::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25 "
                         "-frames:v " +
                             std::to_string(frames) +
                             " -c:v libx264 -pix_fmt yuv420p -bf 0 -g 10 -x264-params aud=1 "
                             "-f h264 -y '" +
                             clip + "'",
                         &log) != 0) {
        return out;
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    int64_t pts = 90000;
    for (const auto& unit : testsupport::splitAccessUnits(testsupport::readBytes(clip), false)) {
        uint8_t* ps = nullptr;
        int size = 0;
        if (!muxer.muxVideo(unit.bytes.data(), static_cast<int>(unit.bytes.size()), unit.key, pts,
                            &ps, &size)) {
            continue;
        }
        auto packet = std::make_shared<av::MediaPacket>();
        packet->setData(ps, static_cast<size_t>(size));
        packet->setType(av::MediaPacket::kProgramStream);
        packet->setPts(pts);
        packet->setFlags(unit.key ? av::MediaPacket::kKeyFrame : 0);
        out.frames.push_back(packet);
        out.bytes.insert(out.bytes.end(), ps, ps + size);
        pts += kFrameTicks;
    }
    return out;
}

/// Writes the frames to the channel one frame time apart, from `first` on.
inline void feedRealTime(av::RtpMediaChannel& channel,
                         const std::vector<av::MediaPacketPtr>& frames, size_t first = 0) {
    auto due = std::chrono::steady_clock::now();
    for (size_t i = first; i < frames.size(); ++i) {
        av::MediaPacketPtr frame = frames[i];
        channel.onMediaPacket(frame);
        due += std::chrono::microseconds(1000000 / kFramesPerSecond);
        std::this_thread::sleep_until(due);
    }
}

inline long fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

/// Waits at most timeoutMs, woken by changes in the file's folder, until the file
/// holds at least `bytes`. True when it does.
inline bool waitForFileSize(const std::string& path, long bytes, int timeoutMs) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string folder = path.substr(0, path.rfind('/'));
    inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reached = fileSize(path) >= bytes;
    while (!reached && std::chrono::steady_clock::now() < end) {
        struct pollfd entry {
            watch, POLLIN, 0
        };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (::poll(&entry, 1, static_cast<int>(left.count()) + 1) > 0) {
            char events[4096];
            while (read(watch, events, sizeof(events)) > 0) {
            }
        }
        reached = fileSize(path) >= bytes;
    }
    close(watch);
    return reached;
}

/// The process's CPU time in seconds (all its threads).
inline double processCpuSeconds() {
    struct timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// tshark on the loopback interface, capturing the test's own ports only (a
/// capture filter), into a file. Needs root; available() says whether it runs.
class Capture {
public:
    Capture(const testsupport::ScratchFolder& folder, const std::string& filter)
        : file(folder.file("capture.pcapng")) {
        if (geteuid() != 0 || !testsupport::havePrograms({"tshark"})) {
            return;
        }
        process = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"tshark", "-q", "-i", "lo", "-f", filter, "-w", file});
        // dumpcap writes the file's header once the capture runs.
        running = waitForFileSize(file, 1, 10000);
    }

    bool available() const { return running; }

    /// Sends one datagram to 127.0.0.1:port (a port the filter captures) and waits
    /// until the capture has written it: what came before is then in the file too.
    bool sync(uint16_t port) {
        const long before = fileSize(file);
        comn::Socket s;
        comn::SockAddr to("127.0.0.1", port);
        const char mark = 0;
        const bool sent = s.open(SOCK_DGRAM) && s.sendTo(&mark, 1, 0, to) == 1;
        s.close();
        return sent && waitForFileSize(file, before + 1, 10000);
    }

    /// Stops the capture and reads it with tshark: one line per packet of the
    /// fields asked for, with the ports decoded as the given protocols
    /// ("udp.port==4000,rtp" ...).
    std::vector<std::string> read(const std::vector<std::string>& decodeAs,
                                  const std::string& displayFilter,
                                  const std::vector<std::string>& fields) {
        process.reset();
        std::string command = "tshark -r '" + file + "'";
        for (const auto& d : decodeAs) {
            command += " -d " + d;
        }
        if (!displayFilter.empty()) {
            command += " -Y '" + displayFilter + "'";
        }
        command += " -T fields -E separator=/t";
        for (const auto& f : fields) {
            command += " -e " + f;
        }
        // Its remarks (running as root...) go to standard error, kept out of the lines.
        command += " 2>/dev/null";
        std::string text;
        testsupport::run(command, &text);
        return testsupport::wholeLines(text, true);
    }

private:
    std::string file;
    std::unique_ptr<testsupport::ChildProcess> process;
    bool running = false;
};

/// Splits a tab-separated line.
inline std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = line.find('\t');; at = line.find('\t', start)) {
        out.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 1;
    }
    return out;
}

}  // namespace transport_e2e
