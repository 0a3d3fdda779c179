// The SIP layer under bursts from sipp on 127.0.0.1: 2,000 MESSAGEs a second for 10 s,
// and 500 INVITEs a second for 10 s that are answered 200 but never acknowledged.
// An application thread answers as the SIP agent does (waitEvent, then the answer
// under the stack lock, automaticAction once a second) while a second thread takes
// the lock every 10 ms as the agent's keepalive would. Reported per burst:
//   answered, failed, retransmissions, max_udp_retrans_failures  (from sipp's stats)
//   p50_ms, p99_ms, max_ms      answer times seen by sipp
//   lock_wait_max_ms            longest wait of an application thread for the lock
//   peak_rss_mb                 of this process (run one burst per process for a clean
//                               figure: --benchmark_filter=Message or =Invite)
//   dropped_requests            request events dropped (answered 503) by the layer
//   drain_s                     INVITE burst: seconds from the end of sipp until the
//                               last call and transaction is gone
// Goals: every MESSAGE answered without a retransmission time-out, p99 under 50 ms,
// lock wait under 50 ms, peak RSS under 64 MB, everything gone within 64 s.
// Needs sipp (Debian sip-tester). Runs for about a minute per burst.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SipUa.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Answers requests as the SIP agent does and measures how long it waits for the lock.
class Application {
public:
    explicit Application(sipua::Context& ua) : ua_(ua) {
        answering_ = std::thread([this] { answer(); });
        ticking_ = std::thread([this] { tick(); });
    }
    ~Application() {
        stop_ = true;
        ua_.wakeUp();
        answering_.join();
        ticking_.join();
    }
    double longestLockWaitMs() const { return longestWaitUs_.load() / 1000.0; }

private:
    void lock() {
        Clock::time_point start = Clock::now();
        ua_.lock();
        auto waited = static_cast<uint64_t>(msSince(start) * 1000);
        uint64_t longest = longestWaitUs_.load();
        while (waited > longest && !longestWaitUs_.compare_exchange_weak(longest, waited)) {
        }
    }

    void answer() {
        Clock::time_point lastAction = Clock::now();
        while (!stop_) {
            sipua::EventPtr event = ua_.waitEvent(0, 100);
            lock();
            if (event != nullptr && event->type == sipua::kMessageNew) {
                ua_.sendMessageAnswer(event->tid, 200, nullptr);
            } else if (event != nullptr && event->type == sipua::kCallInvite) {
                ua_.sendCallAnswer(event->tid, 200, nullptr);
            }
            if (msSince(lastAction) >= 1000) {
                ua_.automaticAction();
                lastAction = Clock::now();
            }
            ua_.unlock();
        }
    }

    void tick() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock();
            ua_.unlock();
        }
    }

    sipua::Context& ua_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> longestWaitUs_{0};
    std::thread answering_;
    std::thread ticking_;
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');) {
        fields.push_back(field);
    }
    return fields;
}

/// The cumulative counters of sipp's last statistics line (sipp has ended).
double statValue(const std::string& statFile, const std::string& name) {
    const std::vector<std::string> lines =
        testsupport::wholeLines(testsupport::ScratchFolder::read(statFile), true);
    std::string last;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            last = lines[i];
        }
    }
    std::vector<std::string> names = split(lines.empty() ? "" : lines[0]), values = split(last);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (names[i] == name) {
            return std::atof(values[i].c_str());
        }
    }
    return -1;
}

/// Every answer time (ms) of the rtt files sipp wrote into folder (sipp has ended).
std::vector<double> answerTimes(const std::string& folder) {
    std::vector<double> times;
    DIR* dir = opendir(folder.c_str());
    for (dirent* entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr;
         entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "_rtt.csv") != 0) {
            continue;
        }
        const std::vector<std::string> lines =
            testsupport::wholeLines(testsupport::ScratchFolder::read(folder + "/" + name), true);
        for (size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> fields = split(lines[i]);
            if (fields.size() >= 2) {
                times.push_back(std::atof(fields[1].c_str()));
            }
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    std::sort(times.begin(), times.end());
    return times;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return -1;
    }
    size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void runBurst(benchmark::State& state, const char* scenario, int rate, int count, bool invites) {
    for (auto _ : state) {
        sipua::Context ua;
        ua.init();
        ua.listen("127.0.0.1", 0);
        std::string folder = "/tmp/sipua-burst-" + std::to_string(getpid());
        std::string statFile = folder + "/stat.csv";
        std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str());
        std::string command = "cd " + folder + " && sipp -sf " + BENCHMARK_SOURCE_DIR + "/" +
                              scenario + " -i 127.0.0.1 -p 0 -r " + std::to_string(rate) +
                              " -rp 1000 -m " + std::to_string(count) +
                              " -l 100000 -nostdin -timeout 150s -trace_rtt -rtt_freq 1000"
                              " -trace_stat -fd 1 -stf " +
                              statFile + " 127.0.0.1:" + std::to_string(ua.boundPort()) +
                              " > /dev/null 2>&1";
        double drainSeconds = -1;
        {
            Application application(ua);
            std::future<int> sipp =
                std::async(std::launch::async, [&] { return std::system(command.c_str()); });
            sipp.wait();
            if (invites) {
                Clock::time_point end = Clock::now();
                for (int i = 0; i < 700 && drainSeconds < 0; ++i) {
                    ua.lock();
                    sipua::Counters counters = ua.counters();
                    ua.unlock();
                    if (counters.calls == 0 && counters.transactions == 0) {
                        drainSeconds = msSince(end) / 1000;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            }
            state.counters["lock_wait_max_ms"] = application.longestLockWaitMs();
        }
        std::vector<double> times = answerTimes(folder);
        state.counters["answered"] = statValue(statFile, "SuccessfulCall(C)");
        state.counters["failed"] = statValue(statFile, "FailedCall(C)");
        state.counters["retransmissions"] = statValue(statFile, "Retransmissions(C)");
        state.counters["max_udp_retrans_failures"] = statValue(statFile, "FailedMaxUDPRetrans(C)");
        state.counters["p50_ms"] = percentile(times, 0.5);
        state.counters["p99_ms"] = percentile(times, 0.99);
        state.counters["max_ms"] = percentile(times, 1.0);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
        ua.lock();
        state.counters["dropped_requests"] = static_cast<double>(ua.counters().droppedRequests);
        ua.unlock();
        state.counters["drain_s"] = drainSeconds;
        ua.quit();
        std::system(("rm -rf " + folder).c_str());
    }
}

void Message2000PerSecondFor10Seconds(benchmark::State& state) {
    runBurst(state, "sipp_burst_message.xml", 2000, 20000, false);
}
BENCHMARK(Message2000PerSecondFor10Seconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void Invite500PerSecondFor10SecondsWithoutAck(benchmark::State& state) {
    runBurst(state, "sipp_burst_invite.xml", 500, 5000, true);
}
BENCHMARK(Invite500PerSecondFor10SecondsWithoutAck)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
