// The round trip of a platform's query through the device agent on 127.0.0.1: from
// the platform's MESSAGE (a DeviceInfo query) leaving to the answer MESSAGE arriving,
// with an application that answers at once. The platform is a bare UDP socket that
// answers the agent's REGISTER and each answer MESSAGE 200.
// Reported: p50_us, p99_us and max_us of the round trips. Goal: p99 under 5 ms.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "CGbtDeviceAgent.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceId = "34020000001320000001";
constexpr const char* kServerId = "34020000002000000001";
constexpr int kWaitMs = 3000;

/// The platform: one UDP socket on 127.0.0.1, SIP text in and out.
class Platform {
public:
    Platform() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Platform() { ::close(m_fd); }

    int port() const { return m_port; }

    void send(const std::string& text, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(m_fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }

    /// The next datagram whose first line starts with prefix; "" after kWaitMs.
    std::string receiveStarting(const std::string& prefix) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < deadline) {
            pollfd wait{m_fd, POLLIN, 0};
            if (poll(&wait, 1, kWaitMs) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t size = recv(m_fd, buffer, sizeof buffer, 0);
            if (size > 0 && std::string(buffer, static_cast<size_t>(size)).rfind(prefix, 0) == 0) {
                return std::string(buffer, static_cast<size_t>(size));
            }
        }
        return {};
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

/// The value of header name in message (exact name at a line start), "" without one.
std::string header(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos) {
        return {};
    }
    const size_t begin = message.find_first_not_of(' ', at + name.size() + 3);
    return message.substr(begin, message.find("\r\n", begin) - begin);
}

/// A 200 answer to request.
std::string ok(const std::string& request) {
    return "SIP/2.0 200 OK\r\nVia: " + header(request, "Via") +
           "\r\nFrom: " + header(request, "From") + "\r\nTo: " + header(request, "To") +
           ";tag=plat\r\nCall-ID: " + header(request, "Call-ID") +
           "\r\nCSeq: " + header(request, "CSeq") +
           "\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
}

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
    GBT_ServerParam server{};
    std::strcpy(server.ip, "127.0.0.1");
    server.port = platform.port();
    std::strcpy(server.serverId, kServerId);
    std::strcpy(server.user, kDeviceId);
    std::strcpy(server.password, "12345678");
    if (agent.open("127.0.0.1", 0, &server) != 0) {
        state.SkipWithError("the agent did not open");
        return;
    }
    const int agentPort = agent.sipAgent().getLocalPort();
    const std::string registration = platform.receiveStarting("REGISTER ");
    platform.send(ok(registration), agentPort);

    std::vector<double> roundTrips;
    int n = 0;
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        platform.send(query(++n, platform.port(), agentPort), agentPort);
        const std::string answer = platform.receiveStarting("MESSAGE ");
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        if (answer.empty()) {
            state.SkipWithError("no answer");
            break;
        }
        platform.send(ok(answer), agentPort);
        state.SetIterationTime(seconds);
        roundTrips.push_back(seconds * 1e6);
    }
    state.counters["p50_us"] = percentile(roundTrips, 0.50);
    state.counters["p99_us"] = percentile(roundTrips, 0.99);
    state.counters["max_us"] = percentile(roundTrips, 1.0);
    agent.close();
}
BENCHMARK(BM_QueryRoundTrip)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
