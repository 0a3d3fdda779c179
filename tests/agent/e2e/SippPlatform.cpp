/*
 * Helpers for running sipp as the platform in the agent's end-to-end tests. They find scenario
 * files, build sipp's argument list, start a platform process and wait for its UDP port, and read
 * back the messages sipp traced. sippArgs supplies startPlatform's command line. tracedMessages
 * adapts a text filter to PeerLog's wait. receivedRequests narrows that filter to one method and
 * keeps one request per Call-ID.
 */
#include "SippPlatform.h"

#include <set>

#include "TestSupport.h"
#include "UdpPeer.h"

namespace agent_test {

// A leading slash means an absolute path, returned unchanged; a bare name resolves under
// TEST_SOURCE_DIR, and any name with a slash resolves one level up, so "sipua/x.xml" becomes
// TEST_SOURCE_DIR + "/../sipua/x.xml".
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
    // Extra options go before the remote address, so that address always stays the final argument.
    args.insert(args.end(), extra.begin(), extra.end());
    // An empty remote adds no target, which leaves sipp answering at its port.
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
    // A process that failed to start or did not bind its port within kSippBindMs is destroyed
    // here, and the caller gets null.
    if (!platform->started() ||
        !testsupport::waitForPort(testsupport::Transport::kUdp, port, kSippBindMs, platform.get())) {
        return nullptr;
    }
    return platform;
}

std::vector<Traced> tracedMessages(const std::string& traceFile,
                                   const std::function<bool(const std::string&)>& accept,
                                   size_t count, int timeoutMs) {
    return testsupport::PeerLog(traceFile).waitForSippMessages(
        [&](const Traced& message) { return accept(message.text); }, count, timeoutMs);
}

std::vector<std::string> receivedRequests(const std::string& traceFile, const std::string& method,
                                          const std::vector<std::string>& parts, size_t count,
                                          int timeoutMs) {
    // The leading newline matches the method only at the start of a line.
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
    // count and timeoutMs apply to the traced entries before the Call-ID filter, so repeated
    // copies of one request can leave fewer than count results.
    for (const Traced& entry : tracedMessages(traceFile, accept, count, timeoutMs)) {
        // Adding one skips the newline, so each kept request begins at its method name.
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
