#pragma once

// A SIP agent listening on 127.0.0.1, a bare UDP peer that plays the platform, a sink
// that records what the agent reports, and the log lines the agent writes. The
// agent's keepalive runs on a clock that moves only when a test moves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeTimerClock.h"
#include "SipAgent.h"
#include "UdpPeer.h"

namespace agent_test {

constexpr const char* kDeviceId = "34020000001320000001";
constexpr const char* kServerId = "34020000002000000001";
constexpr const char* kPassword = "12345678";
constexpr int kWaitMs = 3000;

// "大门摄像机" (front-door camera) in UTF-8 and in GBK.
inline const std::string kNameUtf8 = "\xE5\xA4\xA7\xE9\x97\xA8\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA";
inline const std::string kNameGbk = "\xB4\xF3\xC3\xC5\xC9\xE3\xCF\xF1\xBB\xFA";

/// Collects every log line from its construction to its end (all levels).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    /// How many lines equal text exactly (the line end included).
    int count(const std::string& text) const;
    /// How many lines of level (CLog's 1 debug to 5 fatal) equal text exactly.
    int countAt(int level, const std::string& text) const;
    /// True when a line contains text.
    bool contains(const std::string& text) const;
    /// Waits up to timeoutMs until count lines equal text; false when they do not.
    bool waitFor(const std::string& text, int count, int timeoutMs) const;
    std::vector<std::string> lines() const;
};

/// One callback the agent made, in a flat form the tests compare.
struct Report {
    Report() = default;
    Report(std::string what, int64_t number, bool flag = false, std::string text = "",
           std::string extra = "")
        : what(std::move(what)),
          number(number),
          flag(flag),
          text(std::move(text)),
          extra(std::move(extra)) {}

    std::string what;    ///< "connect", "command", "message", "inviteNew", "ack", ...
    int64_t number = 0;  ///< serverTime, handle or subscription id
    bool flag = false;   ///< connected
    std::string text;    ///< body, sdp, cmdType ...
    std::string extra;   ///< content type, from user, subject, request user ...
};

/// Clears a hook when it ends (see Hook::set).
class HookScope {
public:
    explicit HookScope(std::function<void()> end) : m_end(std::move(end)) {}
    HookScope(HookScope&& other) noexcept : m_end(std::exchange(other.m_end, nullptr)) {}
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
    HookScope& operator=(HookScope&&) = delete;
    ~HookScope() {
        if (m_end) {
            m_end();
        }
    }

private:
    std::function<void()> m_end;
};

/// A function a test sets while the agent's thread may call it: set and called under a
/// lock of its own (the call itself runs outside it). Unset, it gives R's default.
/// Setting it waits for the calls of the function it replaces that other threads have
/// under way, so that once it returns nothing the old function refers to is used any
/// more; a call may replace its own function.
template <class Signature>
class Hook;

template <class R, class... Args>
class Hook<R(Args...)> {
public:
    Hook& operator=(std::function<R(Args...)> function) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_function = std::move(function);
        const uint64_t replaced = m_generation++;
        const std::thread::id self = std::this_thread::get_id();
        m_callEnded.wait(lock, [&] {
            return std::none_of(m_calls.begin(), m_calls.end(), [&](const Call& call) {
                return call.generation <= replaced && call.thread != self;
            });
        });
        return *this;
    }

    /// Sets a function that refers to locals of the caller until the scope returned
    /// ends; its end clears the hook and waits for a call under way. Declare the scope
    /// after the locals the function uses (and before what releases a call that waits
    /// for the test), so that it ends before they go.
    [[nodiscard]] HookScope set(std::function<R(Args...)> function) {
        *this = std::move(function);
        return HookScope([this] { *this = nullptr; });
    }

    R operator()(Args... args) const {
        std::function<R(Args...)> function;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_function) {
                return R();
            }
            function = m_function;
            m_calls.push_back({std::this_thread::get_id(), m_generation});
        }
        const CallEnd end{*this};
        // The copy, and what it holds, goes with the call's full expression: before
        // the call counts as ended.
        return std::exchange(function, nullptr)(args...);
    }

private:
    struct Call {
        std::thread::id thread;
        uint64_t generation;  ///< of the function it runs
    };

    /// Notes, when it goes, that the innermost call of its thread has returned.
    struct CallEnd {
        const Hook& hook;
        ~CallEnd() {
            std::lock_guard<std::mutex> lock(hook.m_mutex);
            const std::thread::id self = std::this_thread::get_id();
            auto& calls = hook.m_calls;
            const auto it = std::find_if(calls.rbegin(), calls.rend(),
                                         [&](const Call& call) { return call.thread == self; });
            calls.erase(std::next(it).base());
            hook.m_callEnded.notify_all();
        }
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_callEnded;
    std::function<R(Args...)> m_function;
    uint64_t m_generation = 0;          ///< of m_function
    mutable std::vector<Call> m_calls;  ///< under way
};

/// Records every callback of the three interfaces; hooks let a test answer.
class RecordingSink : public gbt::SipAgentSink,
                      public gbt::InviteSessionHandler,
                      public gbt::SubscriptionSessionHandler {
public:
    Hook<bool(GBT_Cmd*, std::string*)> onCommandHook;
    Hook<void(gbt::InviteHandle)> onInviteHook;
    Hook<void(gbt::InviteHandle)> onAnsweredHook;
    Hook<void(int)> onSubscriptionHook;

    void onConnectStatus(bool connected, int64_t serverTime) override;
    bool onCommand(tinyxml2::XMLDocument* document, GBT_Cmd* command,
                   std::string* response) override;
    void onMessage(const char* fromUser, const char* contentType, const char* body,
                   int length) override;

    void onInviteNew(gbt::InviteHandle handle, const gbt::InviteSession* session, const char* sdp,
                     int length) override;
    void onInviteAck(gbt::InviteHandle handle, const char* body, int length) override;
    void onInviteAnswered(gbt::InviteHandle handle, const char* sdp, int length) override;
    void onInviteClosed(gbt::InviteHandle handle) override;
    void onInviteReleased(gbt::InviteHandle handle) override;
    void onInviteInfo(gbt::InviteHandle handle, const char* body, int length) override;

    bool onSubscriptionNew(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) override;
    void onSubscriptionEnd(int id) override;
    void onSubscriptionAnswered(int id) override;
    void onSubscriptionNotify(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) override;

    /// The first report named what after the first `skip` of them, within timeoutMs.
    bool waitFor(const std::string& what, Report* out = nullptr, int timeoutMs = kWaitMs,
                 int skip = 0);
    int count(const std::string& what) const;
    std::vector<Report> reports() const;

private:
    void add(Report report);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

/// The agent with its dispatch open to tests, and MANSCDP sends that can be made to
/// fail as when the stack cannot send.
class TestAgent : public gbt::SipAgent {
public:
    using gbt::SipAgent::dispatch;
    using gbt::SipAgent::sendManscdp;
    using gbt::SipAgent::SipAgent;

    int sendManscdp(const char* targetId, const char* body, int length) override {
        return failSends ? -1 : gbt::SipAgent::sendManscdp(targetId, body, length);
    }

    std::atomic<bool> failSends{false};
};

/// A request from the platform peer to the agent.
struct PlatformRequest {
    std::string method;
    std::string callId;
    std::string fromTag = "platform";
    std::string toTag;
    int cseq = 1;
    std::string extra;             ///< more header lines, each ending in CR LF
    std::string content;           ///< the body
    std::string branch;            ///< the top Via's branch; a new one when empty
    std::string user = kDeviceId;  ///< the user of the Request-URI
};

/// The text of request from the platform peer at platformPort to the agent at agentPort;
/// a request without a branch gets "z9hG4bKplat" and branchNumber.
std::string platformRequestText(const PlatformRequest& request, int platformPort, int agentPort,
                                int branchNumber);

class SipAgentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// connect to the peer as platform.
    void connectAgent();
    /// connect, then plays the registrar: 401, the REGISTER with credentials answered 200
    /// (with extra header lines), until the sink hears connected. The REGISTER answered.
    std::string registerAgent(const std::string& extra = "");
    /// The next request of method from the agent ("" after kWaitMs).
    std::string receive(const std::string& method);
    /// Answers request with status (and a To-tag).
    void reply(const std::string& request, int status, const std::string& extra = "",
               const std::string& content = "");
    /// Sends a request to the agent and returns its final answer ("" after kWaitMs).
    std::string exchange(const PlatformRequest& request);
    /// Sends a request's text from peer to the agent and returns the final answer to
    /// callId that peer got ("" after kWaitMs).
    std::string exchangeFrom(sipua_test::UdpPeer& peer, const std::string& text,
                             const std::string& callId);
    /// The request text of a PlatformRequest.
    std::string requestText(const PlatformRequest& request);
    /// Once the loop has gone round (syncLoop: what the agent and its stack sent has its
    /// timers set), moves the agent's clock and wakes its loop so that due timers fire.
    void advanceSeconds(int seconds);
    /// Waits until the agent's loop has gone round once more (an OPTIONS answered),
    /// and returns the first lines of everything the platform got before that answer.
    std::vector<std::string> syncLoop();
    std::string agentUri() const;
    std::string platformUri() const;

    LogCapture log;
    FakeTimerClock clock;
    RecordingSink sink;
    sipua_test::UdpPeer platform;
    TestAgent agent{clock.function()};
    int agentPort = 0;
    int branchCounter = 0;
};

/// The fixture with the agent registered (a bare 200, no challenge).
class RegisteredAgentFixture : public SipAgentFixture {
protected:
    void SetUp() override;
};

/// A MANSCDP body of the platform: Query of cmdType with SN 7 for DeviceID id.
std::string queryBody(const std::string& cmdType, const std::string& id = kDeviceId);

}  // namespace agent_test
