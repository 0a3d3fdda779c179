// The SIP agent's life cycle, its thread and the dispatch of the stack's events.

#include "SipAgent.h"

#include <sys/socket.h>

#include <exception>

#include "CLog.h"
#include "CPollTimerQueue.h"
#include "SocketUtil.h"

namespace gbt {

namespace {

// The longest single wait of run for an event: stop requests and the timer queue are looked at at
// least this often, unless interrupt wakes the wait sooner.
constexpr int kEventWaitSeconds = 1;

bool isUnspecified(const char* ip) {
    return ip == nullptr || *ip == '\0' || std::string(ip) == "0.0.0.0";
}

}  // namespace

// Members are built in declaration order, so m_clock is already stored when the context, keepalive
// and timer queue take it; they read the member, not the moved-from parameter.
SipAgent::SipAgent(comn::TimerClock clock)
    : m_clock(std::move(clock)),
      m_context(m_clock),
      m_keepalive(m_clock),
      m_timerQueue(std::make_shared<util::CPollTimerQueue>(m_clock)) {
    m_context.init();
    m_keepalive.setLimit(m_keepaliveInterval, m_keepaliveLimit);
    // applySourceRule expects the agent's lock held, so it is taken even here.
    std::lock_guard<std::mutex> lock(m_lock);
    applySourceRule();
}

SipAgent::~SipAgent() {
    // The thread is stopped before the stack quits, so run never waits on or locks a context that
    // has been shut down.
    close();
    m_context.quit();
}

void SipAgent::interrupt() { m_context.wakeUp(); }

void SipAgent::setKeepalive(int interval, int limit) {
    // Out-of-range pairs are ignored whole: (1, 3) or (60, 101) keep the old interval and limit.
    if (interval < kMinKeepaliveSeconds || interval > kMaxKeepaliveSeconds ||
        limit < kMinKeepaliveLimit || limit > kMaxKeepaliveLimit) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_keepaliveInterval = interval;
    m_keepaliveLimit = limit;
    m_keepalive.setLimit(interval, limit);
}

void SipAgent::getKeepalive(int& interval, int& limit) {
    std::lock_guard<std::mutex> lock(m_lock);
    interval = m_keepaliveInterval;
    limit = m_keepaliveLimit;
}

void SipAgent::setExpires(int seconds) {
    // 0, 1 and negative values leave the expiry as it was.
    if (seconds > 1) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_expires = seconds;
    }
}

void SipAgent::setUserAgent(const char* text) {
    StackLock stack(m_context);
    m_context.setUserAgent(text);
}

int SipAgent::open(const char* ip, uint16_t port) {
    CLog::info("SipAgent::open %s:%d\n", ip != nullptr ? ip : "", port);
    // Always binds every interface; ip only decides the address written into URIs. The stored port
    // comes from boundPort, so port 0 records the port actually picked.
    int result = m_context.listen("0.0.0.0", port, AF_INET);
    if (result == 0) {
        std::string address;
        // The route guess runs only when no address was given, and comn::getLocalIp is used when
        // the guess fails.
        if (isUnspecified(ip) && m_context.guessLocalIp(AF_INET, address) != 0) {
            address = comn::getLocalIp();
        }
        // The agent's lock is taken only after the stack calls return, so the two are not nested
        // here.
        std::lock_guard<std::mutex> lock(m_lock);
        m_configuredIp = isUnspecified(ip) ? std::string() : std::string(ip);
        m_localIp = isUnspecified(ip) ? address : m_configuredIp;
        m_localPort = static_cast<uint16_t>(m_context.boundPort());
    }
    // The thread starts even when listen failed; the caller still gets listen's code.
    if (!isRunning()) {
        start();
    }
    return result;
}

void SipAgent::close() {
    if (isRunning()) {
        CLog::info("SipAgent::close\n");
        stop();
    }
}

bool SipAgent::isOpen() { return isRunning(); }

void SipAgent::setSink(SipAgentSink* sink) { m_sink = sink; }

void SipAgent::setInviteSessionHandler(InviteSessionHandler* handler) { m_inviteHandler = handler; }

void SipAgent::setSubscriptionSessionHandler(SubscriptionSessionHandler* handler) {
    m_subscriptionHandler = handler;
}

// Pre-increment of the atomic: the first SN handed out is 1, and concurrent callers never get the
// same one.
int SipAgent::nextSn() { return ++m_sn; }

std::string SipAgent::getLocalIp() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_localIp;
}

std::string SipAgent::getConnectionUrl() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fromUri;
}

void SipAgent::setAcceptAnySource(bool any) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_acceptAnySource = any;
    // Re-applied at once so the stack's filter on in-dialog requests follows the new flag.
    applySourceRule();
}

void SipAgent::applySourceRule() {
    // The stack answers requests inside dialogs (BYE, CANCEL, ACK) before any event
    // reaches us, so it judges their source itself, by the same rule as isFromPlatform.
    m_context.restrictDialogRequests(m_acceptAnySource ? nullptr : m_serverIp.c_str());
}

void SipAgent::startup() { comn::socketStartup(); }

void SipAgent::cleanup() { comn::socketCleanup(); }

SipAgent::Platform SipAgent::platform() {
    // Copies every field under the lock so callers can use the settings after releasing it.
    std::lock_guard<std::mutex> lock(m_lock);
    Platform copy;
    copy.serverIp = m_serverIp;
    copy.serverPort = m_serverPort;
    copy.serverId = m_serverId;
    copy.user = m_user;
    copy.password = m_password;
    copy.fromUri = m_fromUri;
    copy.proxyUri = m_proxyUri;
    return copy;
}

int SipAgent::run() {
    // A stop requested before the thread got here ends it without touching the stack.
    if (isStopRequested()) {
        return 0;
    }
    for (;;) {
        // Null after the 1 s wait with no event; the timer queue is polled on every pass, event or
        // not.
        sipua::EventPtr event = m_context.waitEvent(kEventWaitSeconds, 0);
        m_timerQueue->poll();
        if (event != nullptr) {
            // A sink or handler that throws loses its event, not the agent's thread.
            try {
                dispatch(*event);
            } catch (const std::exception& e) {
                CLog::error("SipAgent::run. event %d: %s\n", event->type, e.what());
            } catch (...) {
                CLog::error("SipAgent::run. event %d failed\n", event->type);
            }
            event.reset();
        }
        {
            // Retransmissions, refreshes and time-outs run once per pass under the stack's lock,
            // never while a handler runs.
            StackLock stack(m_context);
            m_context.automaticAction();
        }
        // Stop is seen only between passes, so close may wait up to one event wait plus a dispatch
        // unless interrupt wakes the thread.
        if (isStopRequested()) {
            return 0;
        }
    }
}

void SipAgent::dispatch(const sipua::Event& event) {
    switch (event.type) {
        case sipua::kRegistrationSuccess:
            // A registration success does not go straight to onRegisterSuccess:
            // checkSourceAndReport handles it first.
            checkSourceAndReport(event);
            break;
        case sipua::kRegistrationFailure:
            onRegisterFailure(event);
            break;
        case sipua::kCallInvite:
            onCallInvite(event);
            break;
        case sipua::kCallReinvite:
            onCallReinvite(event);
            break;
        case sipua::kCallAnswered:
            onCallAnswered(event);
            break;
        // All three failure classes of our INVITE share one handler.
        case sipua::kCallRequestFailure:
        case sipua::kCallServerFailure:
        case sipua::kCallGlobalFailure:
            onCallFailure(event);
            break;
        case sipua::kCallAck:
            onCallAck(event);
            break;
        case sipua::kCallCancelled:
            onCallCancelled(event);
            break;
        case sipua::kCallMessageNew:
        case sipua::kCallMessageProceeding:
        case sipua::kCallMessageAnswered:
        case sipua::kCallMessageRedirected:
        case sipua::kCallMessageRequestFailure:
        case sipua::kCallMessageServerFailure:
        case sipua::kCallMessageGlobalFailure:
            onCallMessage(event);
            break;
        case sipua::kCallClosed:
            onCallClosed(event);
            break;
        case sipua::kCallReleased:
            onCallReleased(event);
            break;
        case sipua::kMessageNew:
            onMessageNew(event);
            break;
        case sipua::kMessageAnswered:
            onMessageAnswered(event);
            break;
        case sipua::kMessageRequestFailure:
            onMessageFailure(event);
            break;
        case sipua::kMessageProceeding:
            CLog::debug("message event. %d\n", event.type);
            break;
        case sipua::kMessageRedirected:
        case sipua::kMessageServerFailure:
        case sipua::kMessageGlobalFailure:
            // Final answers too: a keepalive answered so has failed like one answered 4xx.
            CLog::debug("message event. %d\n", event.type);
            onMessageFailure(event);
            break;
        // Answers to our own SUBSCRIBE other than success and NOTIFY are only logged.
        case sipua::kSubscriptionNoAnswer:
            CLog::debug("EXOSIP_SUBSCRIPTION_NOANSWER\n");
            break;
        case sipua::kSubscriptionAnswered:
            onSubscriptionAnswered(event);
            break;
        case sipua::kSubscriptionRequestFailure:
            CLog::debug("EXOSIP_SUBSCRIPTION_REQUESTFAILURE\n");
            break;
        case sipua::kSubscriptionNotify:
            onSubscriptionNotify(event);
            break;
        case sipua::kInSubscriptionNew:
            onInSubscriptionNew(event);
            break;
        case sipua::kNotificationAnswered:
            onNotificationAnswered(event);
            break;
        case sipua::kNotificationRequestFailure:
        case sipua::kNotificationGlobalFailure:
            onNotificationFailure(event);
            break;
        case sipua::kNotificationRedirected:
        case sipua::kNotificationServerFailure:
            // Final answers too: the NOTIFY failed.
            CLog::debug("EXOSIP_NOTIFICATION: %d\n", event.type);
            onNotificationFailure(event);
            break;
        // Neither is a final answer, so nothing is reported for them.
        case sipua::kNotificationNoAnswer:
        case sipua::kNotificationProceeding:
            CLog::debug("EXOSIP_NOTIFICATION: %d\n", event.type);
            break;
        case sipua::kInSubscriptionClosed:
            onInSubscriptionClosed(event);
            break;
        default:
            break;
    }
}

}  // namespace gbt
