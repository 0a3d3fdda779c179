// The SIP layer under bursts from sipp on 127.0.0.1: 2,000 MESSAGEs a second for 10 s,
// and INVITEs (500 a second for 10 s, and 2,500 a second for 10 s) that are answered
// 200 but never acknowledged. An application thread answers as the SIP agent does
// (waitEvent, then the answer under the stack lock, automaticAction once a second)
// while a second thread takes the lock every 10 ms as the agent's keepalive would.
// Reported per burst:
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
//
// SubscribeAndNotifyAmong/held:N: N catalog subscriptions are made first (500 a
// second), then 2,000 more, each answered 200 and followed by its first NOTIFY;
// cpu_us_per_subscription is this process's CPU time over those 2,000, which should
// not grow with N.
//
// PostRequestWithAnswersQueued/queued:N: the time to queue one request event while N
// answers wait in the event queue (an application that fell behind a burst); the
// queue is full, so each post drops the oldest request. It should not grow with N.
//
// Needs sipp (Debian sip-tester). The sipp cases run for about a minute each.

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
#include "Stack.h"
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
            } else if (event != nullptr && event->type == sipua::kInSubscriptionNew) {
                acceptAndNotify(*event);
            }
            if (msSince(lastAction) >= 1000) {
                ua_.automaticAction();
                lastAction = Clock::now();
            }
            ua_.unlock();
        }
    }

    /// Accepts a subscription and sends its first NOTIFY, as the agent does for a
    /// catalog subscription.
    void acceptAndNotify(const sipua::Event& event) {
        if (ua_.sendInSubscriptionAnswer(event.tid, 200, nullptr) != 0) {
            return;
        }
        sipua::Message notify;
        if (ua_.buildNotify(event.did, sipua::kStateActive, 0, notify) == 0) {
            ua_.sendInSubscriptionRequest(event.did, std::move(notify));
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

/// A fresh folder for sipp's files, named after this process and what runs in it.
std::string freshFolder(const std::string& name) {
    std::string folder = "/tmp/sipua-burst-" + std::to_string(getpid()) + "-" + name;
    std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str());
    return folder;
}

/// The sipp command that plays count calls of scenario at rate calls a second against
/// port, writing its statistics (stat.csv) and answer times into folder.
std::string sippCommand(const std::string& folder, const char* scenario, int rate, int count,
                        int port) {
    return "cd " + folder + " && sipp -sf " + BENCHMARK_SOURCE_DIR + "/" + scenario +
           " -i 127.0.0.1 -p 0 -r " + std::to_string(rate) + " -rp 1000 -m " +
           std::to_string(count) +
           " -l 100000 -nostdin -timeout 150s -trace_rtt -rtt_freq 1000"
           " -trace_stat -fd 1 -stf " +
           folder + "/stat.csv 127.0.0.1:" + std::to_string(port) + " > /dev/null 2>&1";
}

/// User and system CPU time of this process so far, seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runBurst(benchmark::State& state, const char* scenario, int rate, int count, bool invites) {
    for (auto _ : state) {
        sipua::Context ua;
        ua.init();
        ua.listen("127.0.0.1", 0);
        std::string folder = freshFolder("burst");
        std::string statFile = folder + "/stat.csv";
        std::string command = sippCommand(folder, scenario, rate, count, ua.boundPort());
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

void Invite2500PerSecondFor10SecondsWithoutAck(benchmark::State& state) {
    runBurst(state, "sipp_burst_invite.xml", 2500, 25000, true);
}
BENCHMARK(Invite2500PerSecondFor10SecondsWithoutAck)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void SubscribeAndNotifyAmong(benchmark::State& state) {
    constexpr int kMeasured = 2000;
    for (auto _ : state) {
        sipua::Context ua;
        ua.init();
        ua.listen("127.0.0.1", 0);
        std::string prefill = freshFolder("prefill");
        std::string measured = freshFolder("measured");
        {
            Application application(ua);
            if (state.range(0) > 0) {
                std::system(sippCommand(prefill, "sipp_burst_subscribe.xml", 500,
                                        static_cast<int>(state.range(0)), ua.boundPort())
                                .c_str());
            }
            double before = processCpuSeconds();
            std::system(
                sippCommand(measured, "sipp_burst_subscribe.xml", 500, kMeasured, ua.boundPort())
                    .c_str());
            double cpu = processCpuSeconds() - before;
            double answered = statValue(measured + "/stat.csv", "SuccessfulCall(C)");
            state.counters["held"] =
                state.range(0) > 0 ? statValue(prefill + "/stat.csv", "SuccessfulCall(C)") : 0;
            state.counters["answered"] = answered;
            state.counters["failed"] = statValue(measured + "/stat.csv", "FailedCall(C)");
            state.counters["cpu_us_per_subscription"] = answered > 0 ? cpu * 1e6 / answered : -1;
            state.counters["lock_wait_max_ms"] = application.longestLockWaitMs();
        }
        std::vector<double> times = answerTimes(measured);
        state.counters["p50_ms"] = percentile(times, 0.5);
        state.counters["p99_ms"] = percentile(times, 0.99);
        ua.quit();
        std::system(("rm -rf " + prefill + " " + measured).c_str());
    }
}
BENCHMARK(SubscribeAndNotifyAmong)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

sipua::EventPtr eventOf(sipua::EventType type) {
    sipua::EventPtr event(new sipua::Event);
    event->type = type;
    return event;
}

void PostRequestWithAnswersQueued(benchmark::State& state) {
    sipua::Stack stack([] { return uint64_t{0}; });
    stack.init();
    std::lock_guard<sipua::StackLock> guard(stack.mutex_);
    for (int64_t i = 0; i < state.range(0); ++i) {
        stack.post(eventOf(sipua::kMessageAnswered));
    }
    for (auto _ : state) {
        stack.post(eventOf(sipua::kMessageNew));
    }
}
BENCHMARK(PostRequestWithAnswersQueued)
    ->ArgName("queued")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
