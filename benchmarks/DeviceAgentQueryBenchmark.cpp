// The round trip of a platform's query through the device agent on 127.0.0.1: from
// the platform's MESSAGE (a DeviceInfo query) leaving to the answer MESSAGE arriving,
// with an application that answers at once. The platform is a bare UDP socket that
// answers the agent's REGISTER and each answer MESSAGE 200.
// Reported: p50_us, p99_us and max_us of the round trips. Goal: p99 under 5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchAgent.h"
#include "CGbtDeviceAgent.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::ok;
using bench::Platform;

// The device and platform IDs serve for registration and inside every query's From, To and body.
constexpr const char* kDeviceId = "34020000001320000001";
constexpr const char* kServerId = "34020000002000000001";

/// The platform's DeviceInfo query number n.
std::string query(int n, int platformPort, int agentPort) {
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>DeviceInfo</CmdType>\r\n<SN>" +
        std::to_string(n) + "</SN>\r\n<DeviceID>" + kDeviceId + "</DeviceID>\r\n</Query>\r\n";
    const std::string agent = std::string(kDeviceId) + "@127.0.0.1:" + std::to_string(agentPort);
    return "MESSAGE sip:" + agent +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platformPort) +
           ";rport;branch=z9hG4bKq" + std::to_string(n) + "\r\nFrom: <sip:" + kServerId +
           "@127.0.0.1:" + std::to_string(platformPort) + ">;tag=q\r\nTo: <sip:" + agent +
           ">\r\nCall-ID: query" + std::to_string(n) +
           "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: Application/MANSCDP+xml\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// An application that answers DeviceInfo at once and nothing else.
class Application : public gbt::GbtDeviceMessageHandler {
public:
    void ptzCmd(int, const char*, const GBT_PtzCmd*) override {}
    void TeleBoot(int, const char*, const char*) override {}
    void forceKeyFrame(int, const char*) override {}
    void dragZoom(int, const char*, int, const GBT_DragZoom*) override {}
    bool recordCmd(int, const GBT_Cmd*, const int*) override { return false; }
    bool guardCmd(int, const GBT_Cmd*, const int*) override { return false; }
    bool alarmCmd(int, const GBT_Cmd*, const char*) override { return false; }
    bool setHomePosition(int, const GBT_Cmd*, const GBT_HomePosition*) override { return false; }
    bool deviceConfig(int, const GBT_Cmd*, const GBT_DeviceConfig*) override { return false; }
    // The only handler here that reports success: it fills a name, a maker and one channel, so the
    // agent has an answer MESSAGE to send. Every other handler reports nothing.
    bool QueryDeviceInfo(int, const GBT_Cmd*, GBT_DeviceInfo* out) override {
        std::strcpy(out->Name, "Gate camera");
        std::strcpy(out->Manufacturer, "Maker");
        out->Channel = 1;
        return true;
    }
    bool QueryDeviceStatus(int, const GBT_Cmd*, GBT_DeviceStatus*) override { return false; }
    bool QueryDeviceConfig(int, const GBT_Cmd*, GBT_BasicParam*) override { return false; }
    bool QueryVideoParamOpt(int, const GBT_Cmd*, GBT_VideoParamOpt*) override { return false; }
    bool QueryVideoParamConfig(int, const GBT_Cmd*, GBT_VideoParamConfig*) override {
        return false;
    }
    bool QueryAudioParamOpt(int, const GBT_Cmd*, GBT_AudioParamOpt*) override { return false; }
    bool QueryAudioParamConfig(int, const GBT_Cmd*, GBT_AudioParamConfig*) override {
        return false;
    }
    int QueryRecordInfo(int, const GBT_Cmd*, const GBT_RecordInfoQuery*, GBT_RecordItem*,
                        int) override {
        return 0;
    }
    int QueryAlarm(int, const GBT_Cmd*, const GBT_AlarmQuery*, GBT_Alarm*, int) override {
        return 0;
    }
    int QueryPreset(int, const GBT_Cmd*, const char*, GBT_PresetItem*, int) override { return 0; }
    bool QueryMobilePosition(int, const GBT_Cmd*, const GBT_MobilePositionQuery*) override {
        return false;
    }
    bool handleMessage(int, const GBT_Cmd*, GBT_Cmd*) override { return false; }
};

// Lower nearest rank on a sorted copy: with 5000 round trips, 0.99 gives index floor(0.99 × 4999)
// = 4949, and 1.0 gives the last value, the maximum. An empty set gives 0.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_QueryRoundTrip(benchmark::State& state) {
    Platform platform;
    Application application;
    gbt::CGbtDeviceAgent agent;
    agent.setMessageHandler(&application);
    // Registration happens before the loop, so only queries are timed.
    const int agentPort = bench::openRegistered(agent, platform, kDeviceId, kServerId);
    if (agentPort == 0) {
        state.SkipWithError("the agent did not open");
        return;
    }

    std::vector<double> roundTrips;
    int n = 0;
    for (auto _ : state) {
        // The clock starts before the query text is built, so building it counts in each round
        // trip.
        const Clock::time_point sent = Clock::now();
        platform.send(query(++n, platform.port(), agentPort), agentPort);
        // Skips any datagram not starting with MESSAGE and waits up to kSipWaitMs. An empty result
        // means no answer came.
        const std::string answer = platform.receiveStarting("MESSAGE ");
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        if (answer.empty()) {
            state.SkipWithError("no answer");
            // The counters below are still set from the round trips measured so far.
            break;
        }
        // The 200 ends the agent's transaction. It is sent after the clock has stopped, so it is
        // not timed.
        platform.send(ok(answer), agentPort);
        // With UseManualTime, this round trip, not the loop's wall time, is the iteration's time.
        state.SetIterationTime(seconds);
        roundTrips.push_back(seconds * 1e6);
    }
    // Values are in microseconds, over the fixed 5000 iterations set below.
    state.counters["p50_us"] = percentile(roundTrips, 0.50);
    state.counters["p99_us"] = percentile(roundTrips, 0.99);
    state.counters["max_us"] = percentile(roundTrips, 1.0);
    agent.close();
}
// A fixed count of 5000 leaves about 50 samples above the p99.
BENCHMARK(BM_QueryRoundTrip)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
