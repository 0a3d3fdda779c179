// Capacity of the gateway core. N cameras are the mounts of one GStreamer RTSP server
// on 127.0.0.1 (rtsp_cameras.py), each streaming the same 1080p25 H.264 clip of
// 4.2 Mbit/s as it is (a key frame every 2 s, no B-frames; ffmpeg makes it at start
// and loops it into a file longer than any run). The gateway's core reads them, as
// the program does (the demonstration device on the kit's agent, one channel per
// camera), and a platform on 127.0.0.1 asks for every channel with a live-view
// INVITE, each stream going to its own UDP receiver on loopback. Once every receiver
// hears its stream and a few seconds have settled it, the run is measured for the
// given seconds. Figures per N:
// - gateway_cores: the gateway's CPU in cores (this process less its receiver and
//   platform threads);
// - server_cores: the RTSP server's CPU in the same time, the reference: a relay
//   should cost about what serving the streams costs; gateway_per_server is the ratio;
// - rss_mb_per_camera and peak_rss_mb_per_camera: the resident memory the process
//   holds above what it held before the gateway started, at the end of the run and at
//   its peak (while the cameras open, FFmpeg probing them), per camera;
//   peak_per_steady_rss is the one over the other;
// - all_streaming_s: the seconds from the gateway's start until every receiver hears
//   its stream;
// - threads_per_camera: the threads the gateway added, per camera;
// - missed_in: RTP packets FFmpeg reported missing on the way in; missed_out: gaps in
//   the RTP sequence numbers the receivers saw (both over the whole run);
// - out_mbps_per_camera: what each receiver got.
// Goals at N = 100: gateway_per_server at most 1, rss_mb_per_camera under 3,
// peak_per_steady_rss under 2, all_streaming_s a few seconds, nothing missed. The
// server and the gateway share the machine's cores: measure on an idle one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "../BenchPlatform.h"
#include "../LoopbackReceiver.h"
#include "CLog.h"
#include "DemoDevice.h"
#include "DemoEnvironment.h"
#include "TestSupport.h"

namespace {

using testsupport::Transport;

constexpr char kDeviceId[] = "34020000001320000001";
constexpr char kServerId[] = "34020000002000000001";
constexpr char kDomain[] = "3402000000";
constexpr char kPassword[] = "12345678";
constexpr int kClipSeconds = 10;
constexpr int kClipLoops = 60;  // the served file: ten minutes
constexpr int kSettleSeconds = 5;
constexpr int kServerUpMs = 60000;  // a loaded machine starts Python slowly
constexpr int kAnHourMs = 3600000;

// ---- What a process uses

/// User and system CPU seconds of another process, all its threads.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A number field of /proc/self/status ("VmRSS", "VmHWM" in kB, "Threads").
long ownStatus(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

/// Starts the peak of resident memory (VmHWM) again from what is resident now.
void resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// ---- Packets FFmpeg reports missing ("RTP: missed 12 packets")

std::atomic<long> missedIn{0};

/// Counts what FFmpeg reports missing; its errors still reach standard error.
void countMissed(void* context, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    char text[512];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    const char* missed = std::strstr(text, "missed ");
    if (missed != nullptr && std::strstr(missed, " packets") != nullptr) {
        missedIn += std::atol(missed + std::strlen("missed "));
    } else if (level <= AV_LOG_ERROR) {
        av_log_default_callback(context, level, format, args);
    }
}

// ---- The clip and the cameras

/// The served file, made once: 10 s of a noisy test picture encoded as a camera
/// would (no B-frames), looped by copying into a file of ten minutes.
const std::string& clipFile() {
    static testsupport::ScratchFolder folder;
    static const std::string file = [] {
        const std::string once = folder.file("once.mp4");
        const std::string looped = folder.file("camera.mp4");
        const std::string encode =
            "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=1920x1080:r=25,noise=alls=8:allf=t' -t " +
            std::to_string(kClipSeconds) +
            " -c:v libx264 -preset veryfast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 "
            "-b:v 4200k -maxrate 4200k -bufsize 4200k -pix_fmt yuv420p -an " +
            once;
        const std::string loop = "ffmpeg -v error -y -stream_loop " +
                                 std::to_string(kClipLoops - 1) + " -i " + once + " -c copy " +
                                 looped;
        return testsupport::run(encode, nullptr, 600000) == 0 &&
                       testsupport::run(loop, nullptr, 120000) == 0
                   ? looped
                   : std::string();
    }();
    return file;
}

/// GStreamer's RTSP server with `count` mounts, /cam0 on, beside the benchmark.
class CameraServer {
public:
    CameraServer(int count, const std::string& clip)
        : port(testsupport::freePort(Transport::kTcp)),
          process({"/usr/bin/python3", BENCHMARK_SOURCE_DIR "/gateway/rtsp_cameras.py", "--port",
                   std::to_string(port), "--mounts", std::to_string(count), "--clip", clip}) {
        if (port <= 0 || !testsupport::waitForPort(Transport::kTcp, port, kServerUpMs, &process)) {
            return;
        }
        // The server names its process once it listens.
        const std::string text = process.output();
        const size_t at = text.find("as process ");
        pid = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 11);
    }

    bool up() const { return pid > 0; }
    std::string output() const { return process.output(); }
    double cpuSeconds() const { return processCpuSeconds(pid); }
    std::string url(int index) const {
        return "rtsp://127.0.0.1:" + std::to_string(port) + "/cam" + std::to_string(index);
    }

private:
    int port;
    testsupport::ChildProcess process;
    pid_t pid = 0;
};

// ---- The platform

/// Answers every request the gateway sends (keepalives, BYEs) with 200 on a thread of
/// its own, once the live views are set up.
class Responder {
public:
    Responder(bench::Platform& platform, int agentPort)
        : thread([this, &platform, agentPort] {
              while (!stop) {
                  const std::string message = platform.receive(100);
                  if (!message.empty() && message.rfind("SIP/2.0 ", 0) != 0) {
                      platform.send(bench::ok(message), agentPort);
                  }
              }
          }) {}
    ~Responder() {
        stop = true;
        thread.join();
    }

    double cpuSeconds() {
        clockid_t clock{};
        return pthread_getcpuclockid(thread.native_handle(), &clock) == 0 ? bench::cpuSeconds(clock)
                                                                          : 0;
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// ---- The gateway

/// The gateway's core as the program runs it, with its settings in folder: the kit's
/// agent on sipPort registering with the platform, one channel per address.
std::unique_ptr<DemoDevice> startGateway(const testsupport::ScratchFolder& folder, int sipPort,
                                         int platformPort, const std::vector<std::string>& urls) {
    folder.write("DemoDevice.ini", "[Sip]\nIP=127.0.0.1\nPort=" + std::to_string(sipPort) +
                                       "\n[Server]\nIP=127.0.0.1\nPort=" +
                                       std::to_string(platformPort) + "\nDomain=" + kDomain +
                                       "\nUser=" + kDeviceId + "\nPassword=" + kPassword + "\n");
    DemoEnvironment environment = DemoEnvironment::kit();
    environment.programFolder = folder.path();
    environment.talkFolder = folder.path();
    environment.alarmPeriodMs = kAnHourMs;
    environment.httpPort = static_cast<uint16_t>(testsupport::freePort(Transport::kTcp));
    auto gateway = std::make_unique<DemoDevice>(environment);
    gateway->start(urls);
    // The program logs every level to the console; warnings are enough here.
    CLog::removeWriters();
    CLog::addWriter(0, 3, 1);
    return gateway;
}

/// Asks for every channel's live view, each to its receiver; false when one was not
/// answered 200.
bool inviteAll(const DemoDevice& gateway, bench::Platform& platform,
               const bench::LoopbackReceiver& receiver, int agentPort) {
    const auto& channels = gateway.getChannels();
    for (size_t i = 0; i < channels.size(); ++i) {
        platform.send(bench::invite(static_cast<int>(i), channels[i]->getChannelId(), kServerId,
                                    receiver.ports[i], platform.port(), agentPort),
                      agentPort);
        const std::string answer = platform.receiveStarting("SIP/2.0 200");
        if (answer.empty()) {
            return false;
        }
        platform.send(bench::ack(answer, platform.port()), agentPort);
    }
    return true;
}

/// Waits until every receiver has heard its stream; false after a minute and a half
/// second per camera.
bool waitForStreams(const bench::LoopbackReceiver& receiver, int count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(60000 + 500 * count);
    while (receiver.heard.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Arguments: cameras, seconds measured.
void BM_GatewayCapacity(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    if (!testsupport::havePrograms({"ffmpeg"}) ||
        testsupport::run("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
                         "'1.0'); from gi.repository import GstRtspServer\"") != 0) {
        state.SkipWithError("ffmpeg or GStreamer's RTSP server for Python is not installed");
        return;
    }
    const std::string& clip = clipFile();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    avformat_network_init();
    av_log_set_callback(&countMissed);
    for (auto _ : state) {
        testsupport::ScratchFolder folder;
        CameraServer server(cameras, clip);
        if (!server.up()) {
            const std::string why = "the RTSP server did not start: " + server.output();
            state.SkipWithError(why.c_str());
            return;
        }
        std::vector<std::string> urls;
        for (int i = 0; i < cameras; ++i) {
            urls.push_back(server.url(i));
        }
        bench::LoopbackReceiver receiver(cameras);
        bench::Platform platform;
        const long rssBefore = ownStatus("VmRSS");
        const long threadsBefore = ownStatus("Threads");
        resetPeakMemory();
        missedIn = 0;

        const int agentPort = testsupport::freePort(Transport::kUdp);
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<DemoDevice> gateway =
            startGateway(folder, agentPort, platform.port(), urls);
        platform.send(bench::ok(platform.receiveStarting("REGISTER ")), agentPort);
        if (!inviteAll(*gateway, platform, receiver, agentPort)) {
            state.SkipWithError("a live view was not answered 200");
            return;
        }
        Responder responder(platform, agentPort);
        if (!waitForStreams(receiver, cameras)) {
            state.SkipWithError("a stream did not reach its receiver");
            return;
        }
        const double startSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));

        const double processBefore = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double helpersBefore = receiver.cpuSoFar() + responder.cpuSeconds();
        const double serverBefore = server.cpuSeconds();
        const long bytesBefore = receiver.bytes.load();
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double helpers = receiver.cpuSoFar() + responder.cpuSeconds() - helpersBefore;
        const double gatewayCpu =
            bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - helpers;
        const double serverCpu = server.cpuSeconds() - serverBefore;
        const long bytes = receiver.bytes.load() - bytesBefore;
        const long rss = ownStatus("VmRSS");
        const long peak = ownStatus("VmHWM");
        const long threads = ownStatus("Threads");

        state.counters["gateway_cores"] = gatewayCpu / wall;
        state.counters["server_cores"] = serverCpu / wall;
        state.counters["gateway_per_server"] = serverCpu > 0 ? gatewayCpu / serverCpu : 0;
        state.counters["rss_mb_per_camera"] =
            static_cast<double>(rss - rssBefore) / 1024.0 / cameras;
        state.counters["peak_rss_mb_per_camera"] =
            static_cast<double>(peak - rssBefore) / 1024.0 / cameras;
        state.counters["peak_per_steady_rss"] =
            rss > rssBefore ? static_cast<double>(peak - rssBefore) / (rss - rssBefore) : 0;
        state.counters["all_streaming_s"] = startSeconds;
        state.counters["threads_per_camera"] =
            static_cast<double>(threads - threadsBefore) / cameras;
        state.counters["missed_in"] = static_cast<double>(missedIn.load());
        state.counters["missed_out"] = static_cast<double>(receiver.missed.load());
        state.counters["out_mbps_per_camera"] = 8.0 * bytes / wall / 1e6 / cameras;
        gateway.reset();
    }
}
BENCHMARK(BM_GatewayCapacity)
    ->ArgNames({"cameras", "seconds"})
    ->Args({1, 20})
    ->Args({10, 20})
    ->Args({50, 20})
    ->Args({100, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
