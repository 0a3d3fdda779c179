#include "SippPlatform.h"

#include <chrono>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "UdpPeer.h"

namespace agent_test {

std::string scenarioPath(const std::string& name) {
    if (name.front() == '/') {
        return name;
    }
    const bool own = name.find('/') == std::string::npos;
    return std::string(TEST_SOURCE_DIR) + (own ? "/" : "/../") + name;
}

std::vector<std::string> sippArgs(const std::string& scenario, int port, const std::string& remote,
                                  int calls, const std::string& traceFile,
                                  const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"sipp",
                                     "-sf",
                                     scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port),
                                     "-m",
                                     std::to_string(calls),
                                     "-nostdin",
                                     "-trace_msg",
                                     "-message_file",
                                     traceFile};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!remote.empty()) {
        args.push_back(remote);
    }
    return args;
}

std::unique_ptr<testsupport::ChildProcess> startPlatform(const std::string& scenario, int port,
                                                         const std::string& traceFile,
                                                         const std::vector<std::string>& extra,
                                                         int calls) {
    auto platform = std::make_unique<testsupport::ChildProcess>(
        sippArgs(scenario, port, "", calls, traceFile, extra));
    if (!platform->started() ||
        !testsupport::waitForPort(testsupport::Transport::kUdp, port, kSippBindMs, platform.get())) {
        return nullptr;
    }
    return platform;
}

std::vector<Traced> tracedMessages(const std::string& traceFile,
                                   const std::function<bool(const std::string&)>& accept,
                                   size_t count, int timeoutMs) {
    std::vector<Traced> found;
    for (int i = 0; i <= timeoutMs / 50; ++i) {
        if (i > 0) {
            if (found.size() >= count) {
                break;
            }
            // sipp writes its trace as it goes; nothing tells when.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        found.clear();
        std::string all = testsupport::ScratchFolder::read(traceFile);
        const std::string mark = "----------------------------------------------- ";
        // The trace gives times of the day: a run across midnight goes on counting.
        double dayStart = 0;
        double previous = 0;
        for (size_t at = all.find(mark); at != std::string::npos;) {
            size_t next = all.find(mark, at + mark.size());
            std::string entry = all.substr(at, next == std::string::npos ? next : next - at);
            std::tm day{};
            double fraction = 0;
            std::istringstream stamp(entry.substr(mark.size() + 11, 15));
            char colon = 0;
            stamp >> day.tm_hour >> colon >> day.tm_min >> colon >> fraction;
            double seconds = dayStart + day.tm_hour * 3600.0 + day.tm_min * 60.0 + fraction;
            if (seconds < previous - 12 * 3600.0) {
                dayStart += 24 * 3600.0;
                seconds += 24 * 3600.0;
            }
            previous = seconds;
            if (accept(entry)) {
                found.push_back({seconds, entry});
            }
            at = next;
        }
    }
    return found;
}

std::vector<std::string> receivedRequests(const std::string& traceFile, const std::string& method,
                                          const std::vector<std::string>& parts, size_t count,
                                          int timeoutMs) {
    const std::string requestLine = "\n" + method + " sip:";
    auto accept = [&](const std::string& entry) {
        if (!contains(entry, "message received") || !contains(entry, requestLine)) {
            return false;
        }
        for (const std::string& part : parts) {
            if (!contains(entry, part)) {
                return false;
            }
        }
        return true;
    };
    std::vector<std::string> requests;
    std::set<std::string> callIds;
    for (const Traced& entry : tracedMessages(traceFile, accept, count, timeoutMs)) {
        const std::string request = entry.text.substr(entry.text.find(requestLine) + 1);
        if (callIds.insert(sipua_test::header(request, "Call-ID")).second) {
            requests.push_back(request);
        }
    }
    return requests;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace agent_test
