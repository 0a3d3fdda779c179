/*
 * Provides the shared pieces of the agent tests: a log capture, a recording sink, the fixture that
 * runs the agent against a UDP peer playing the platform, and helpers that build platform
 * requests. The log capture and the sink each collect entries under a mutex and wake waiters
 * through a condition variable, so a test thread can wait for what the agent's thread produces.
 * The fixture links the agent to the sink in SetUp, and later tests reach the agent only through
 * the peer's UDP messages and the fake clock. syncLoop sends an OPTIONS and waits for its answer,
 * which proves the agent's loop has gone round, and advanceSeconds runs it before moving the
 * clock.
 */
#include "AgentTestSupport.h"

#include <algorithm>

#include "CLog.h"

namespace agent_test {

namespace {

// Shared by every LogCapture, because the output function CLog takes is a plain function pointer
// with no object to carry state.
std::mutex g_logMutex;
std::condition_variable g_logged;
std::vector<std::string> g_logLines;
// Kept index for index with g_logLines, since both are appended under the same lock.
std::vector<int> g_logLevels;  ///< the level of each line of g_logLines

// The trailing int is ignored. The length is used as given, so text need not end in a null.
void recordLine(int level, const char* text, int length, int) {
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.emplace_back(text, static_cast<size_t>(length));
        g_logLevels.push_back(level);
    }
    // Notified after the lock is released, so woken waiters do not block on the mutex at once.
    g_logged.notify_all();
}

// A null body or a length of zero or less gives an empty string instead of reading the pointer.
std::string bodyText(const char* body, int length) {
    return body != nullptr && length > 0 ? std::string(body, static_cast<size_t>(length))
                                         : std::string();
}

}  // namespace

// ---- LogCapture ---------------------------------------------------------------------

LogCapture::LogCapture() {
    {
        // Clears the lines of any earlier capture, so counts start at zero for each test.
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.clear();
        g_logLevels.clear();
    }
    CLog::setOutputFunction(&recordLine);
}

LogCapture::~LogCapture() { CLog::removeWriters(); }

int LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return static_cast<int>(std::count(g_logLines.begin(), g_logLines.end(), text));
}

int LogCapture::countAt(int level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    int count = 0;
    for (size_t i = 0; i < g_logLines.size(); ++i) {
        // Both the level and the exact text must match. A line at another level with the same text
        // is not counted.
        count += g_logLevels[i] == level && g_logLines[i] == text ? 1 : 0;
    }
    return count;
}

bool LogCapture::waitFor(const std::string& text, int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(g_logMutex);
    // The predicate is checked under the lock when waiting starts and after each recordLine, so
    // lines logged before the call count too.
    return g_logged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count(g_logLines.begin(), g_logLines.end(), text) >= count;
    });
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Matches a substring, unlike count and waitFor, which compare whole lines.
    return std::any_of(g_logLines.begin(), g_logLines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logLines;
}

// ---- RecordingSink ---------------------------------------------------------------------

void RecordingSink::add(Report report) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(std::move(report));
    }
    // Notified outside the lock, as in recordLine.
    m_changed.notify_all();
}

void RecordingSink::onConnectStatus(bool connected, int64_t serverTime) {
    add({"connect", serverTime, connected, "", ""});
}

bool RecordingSink::onCommand(tinyxml2::XMLDocument*, GBT_Cmd* command, std::string* response) {
    // number holds the command's SN, text its cmdType and extra its body. The return value comes
    // from the hook, which gives false while no hook is set.
    add({"command", command->sn, false, command->cmdType, std::string(command->body)});
    return onCommandHook(command, response);
}

void RecordingSink::onMessage(const char* fromUser, const char* contentType, const char* body,
                              int length) {
    // For messages, number holds the body length and extra holds the sender and content type
    // joined by "|".
    add({"message", length, false, bodyText(body, length),
         std::string(fromUser) + "|" + contentType});
}

void RecordingSink::onInviteNew(gbt::InviteHandle handle, const gbt::InviteSession* session,
                                const char* sdp, int length) {
    // The report is added before the hook runs, so a hook that waits for "inviteNew" already finds
    // it.
    add({"inviteNew", handle, false, bodyText(sdp, length),
         session->requestUser + "|" + session->subject});
    onInviteHook(handle);
}

void RecordingSink::onInviteAck(gbt::InviteHandle handle, const char* body, int length) {
    add({"ack", handle, false, bodyText(body, length), ""});
}

void RecordingSink::onInviteAnswered(gbt::InviteHandle handle, const char* sdp, int length) {
    add({"answered", handle, false, bodyText(sdp, length), ""});
    onAnsweredHook(handle);
}

void RecordingSink::onInviteClosed(gbt::InviteHandle handle) { add({"closed", handle}); }

void RecordingSink::onInviteReleased(gbt::InviteHandle handle) { add({"released", handle}); }

void RecordingSink::onInviteInfo(gbt::InviteHandle handle, const char* body, int length) {
    add({"info", handle, false, bodyText(body, length), ""});
}

bool RecordingSink::onSubscriptionNew(int id, tinyxml2::XMLDocument*, GBT_Cmd* command) {
    add({"subscribe", id, false, command->cmdType, std::string(command->body)});
    onSubscriptionHook(id);
    // Every subscription is accepted. A hook can react to one but cannot refuse it.
    return true;
}

void RecordingSink::onSubscriptionEnd(int id) { add({"subscriptionEnd", id}); }

void RecordingSink::onSubscriptionAnswered(int id) { add({"subscriptionAnswered", id}); }

void RecordingSink::onSubscriptionNotify(int id, tinyxml2::XMLDocument*, GBT_Cmd* command) {
    add({"notify", id, false, command->cmdType, std::string(command->body)});
}

bool RecordingSink::waitFor(const std::string& what, Report* out, int timeoutMs, int skip) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = [&]() -> const Report* {
        int seen = 0;
        for (const Report& report : m_reports) {
            // seen counts only reports with a matching name. With skip 1, the second such report
            // is returned and the first is passed over.
            if (report.what == what && seen++ == skip) {
                return &report;
            }
        }
        return nullptr;
    };
    // A false result means no such report arrived within timeoutMs, and out is left unchanged.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return found() != nullptr; })) {
        return false;
    }
    if (out != nullptr) {
        *out = *found();
    }
    return true;
}

int RecordingSink::count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_reports.begin(), m_reports.end(),
                                          [&](const Report& r) { return r.what == what; }));
}

std::vector<Report> RecordingSink::reports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

// ---- SipAgentFixture -------------------------------------------------------------------

void SipAgentFixture::SetUp() {
    agent.setSink(&sink);
    agent.setInviteSessionHandler(&sink);
    agent.setSubscriptionSessionHandler(&sink);
    agent.setUserAgent("agent-test");
    ASSERT_EQ(0, agent.open("127.0.0.1", 0));
    agentPort = agent.getLocalPort();
    ASSERT_GT(agentPort, 0);
}

void SipAgentFixture::TearDown() { agent.close(); }

void SipAgentFixture::connectAgent() {
    agent.connect("127.0.0.1", static_cast<uint16_t>(platform.port()), kServerId, kDeviceId,
                  kPassword);
}

std::string SipAgentFixture::registerAgent(const std::string& extra) {
    // Taken before connecting so that the wait below skips the connect reports already made. For
    // example, with two earlier ones it waits for the third.
    int connected = sink.count("connect");
    connectAgent();
    std::string first = receive("REGISTER");
    // The 401 challenge makes the agent send a second REGISTER carrying credentials. Only that
    // second request is answered 200 and returned.
    reply(first, 401,
          "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"abc123\", "
          "qop=\"auth\", algorithm=MD5\r\n");
    std::string second = receive("REGISTER");
    reply(second, 200, extra);
    EXPECT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, connected));
    return second;
}

std::string SipAgentFixture::receive(const std::string& method) {
    return platform.receiveStarting(method + " ", kWaitMs);
}

void SipAgentFixture::reply(const std::string& request, int status, const std::string& extra,
                            const std::string& content) {
    // Content-Type is added only when there is a body, so a bare reply carries no type header.
    std::string contentLines = content.empty() ? "" : "Content-Type: Application/MANSCDP+xml\r\n";
    platform.send(
        sipua_test::answer(request, status, "Answer", "plat", extra + contentLines, content),
        agentPort);
}

std::string SipAgentFixture::agentUri() const {
    return std::string("sip:") + kDeviceId + "@127.0.0.1:" + std::to_string(agentPort);
}

std::string SipAgentFixture::platformUri() const {
    return std::string("sip:") + kServerId + "@127.0.0.1:" + std::to_string(platform.port());
}

std::string platformRequestText(const PlatformRequest& request, int platformPort, int agentPort,
                                int branchNumber) {
    // The Request-URI uses request.user, while the To header below always names kDeviceId, so a
    // test can address another user without changing To.
    const std::string agentUri = "sip:" + request.user + "@127.0.0.1:" + std::to_string(agentPort);
    const std::string platformUri =
        std::string("sip:") + kServerId + "@127.0.0.1:" + std::to_string(platformPort);
    std::string text = request.method + " " + agentUri + " SIP/2.0\r\n";
    // With an empty branch and branchNumber 4, the Via gets branch z9hG4bKplat4. A given branch is
    // used as is, so a test can resend with the same transaction.
    std::string branch =
        request.branch.empty() ? "z9hG4bKplat" + std::to_string(branchNumber) : request.branch;
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platformPort) +
            ";rport;branch=" + branch + "\r\n";
    text += "From: <" + platformUri + ">;tag=" + request.fromTag + "\r\n";
    text += "To: <sip:" + std::string(kDeviceId) + "@127.0.0.1:" + std::to_string(agentPort) + ">" +
            (request.toTag.empty() ? "" : ";tag=" + request.toTag) + "\r\n";
    text += "Call-ID: " + request.callId + "\r\n";
    text += "CSeq: " + std::to_string(request.cseq) + " " + request.method + "\r\n";
    text += "Max-Forwards: 70\r\n";
    text += request.extra;
    // The length is the byte size of content. For an empty body it is 0, followed by the blank
    // line that ends the headers.
    text +=
        "Content-Length: " + std::to_string(request.content.size()) + "\r\n\r\n" + request.content;
    return text;
}

std::string SipAgentFixture::requestText(const PlatformRequest& request) {
    // Each request built here gets a new branch number, so two requests are never taken as one
    // transaction unless a branch is given.
    return platformRequestText(request, platform.port(), agentPort, ++branchCounter);
}

std::string SipAgentFixture::exchange(const PlatformRequest& request) {
    return exchangeFrom(platform, requestText(request), request.callId);
}

std::string SipAgentFixture::exchangeFrom(sipua_test::UdpPeer& peer, const std::string& text,
                                          const std::string& callId) {
    peer.send(text, agentPort);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // At most 50 messages are read. Provisional 1xx answers and answers to other Call-IDs are
    // passed over, so only the final answer to callId is returned.
    for (int i = 0; i < 50 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string answer = peer.receiveStarting("SIP/2.0 ", kWaitMs);
        if (answer.empty()) {
            break;
        }
        if (answer.compare(0, 9, "SIP/2.0 1") != 0 &&
            sipua_test::header(answer, "Call-ID") == callId) {
            return answer;
        }
    }
    return {};
}

void SipAgentFixture::advanceSeconds(int seconds) {
    // What was sent has its timers running from the present moment before it moves.
    syncLoop();
    // Widened before multiplying, so a large count of seconds cannot overflow an int. For example,
    // 30 seconds becomes 30000 ms.
    clock.advance(static_cast<uint64_t>(seconds) * 1000);
    // Wakes the agent's loop so that it reads the moved clock and fires due timers without waiting
    // for traffic.
    agent.interrupt();
}

std::vector<std::string> SipAgentFixture::syncLoop() {
    PlatformRequest options;
    options.method = "OPTIONS";
    // branchCounter rises here and again in requestText. Starting from 0, the Call-ID is sync1 and
    // the branch is z9hG4bKplat2.
    options.callId = "sync" + std::to_string(++branchCounter);
    platform.send(requestText(options), agentPort);
    std::vector<std::string> before;
    for (int i = 0; i < 50; ++i) {
        std::string message = platform.receive(kWaitMs);
        // Reading stops at the OPTIONS answer or at the first empty receive. Everything else that
        // arrived before it is kept by its first line.
        if (message.empty() || (message.compare(0, 8, "SIP/2.0 ") == 0 &&
                                sipua_test::header(message, "Call-ID") == options.callId)) {
            break;
        }
        before.push_back(sipua_test::firstLine(message));
    }
    return before;
}

void RegisteredAgentFixture::SetUp() {
    SipAgentFixture::SetUp();
    connectAgent();
    // The first REGISTER gets 200 with no challenge, so this fixture never sends credentials.
    reply(receive("REGISTER"), 200);
    ASSERT_TRUE(sink.waitFor("connect"));
}

std::string queryBody(const std::string& cmdType, const std::string& id) {
    // SN is fixed at 7.
    return "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>" + cmdType +
           "</CmdType>\r\n<SN>7</SN>\r\n<DeviceID>" + id + "</DeviceID>\r\n</Query>\r\n";
}

}  // namespace agent_test
