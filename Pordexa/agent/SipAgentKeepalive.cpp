// Keepalive: a MANSCDP Notify "Keepalive" MESSAGE one interval after the previous
// beat's outcome, on the agent's own thread; too many misses, too long a silence or a
// platform that no longer knows the device drop the registration and register again.

#include "CLog.h"
#include "GbtEncoder.h"
#include "GbtNames.h"
#include "SipAgent.h"

namespace gbt {

namespace {

constexpr int kKeepaliveTimerId = 1;
constexpr int kStatusOk = 1;
/// Whether a refusal of a beat says that the platform does not know the device: a
/// platform that restarted has forgotten its registrations and answers so until the
/// device registers again.
bool meansNotRegistered(int status) { return status == 403 || status == 404 || status == 481; }

}  // namespace

void SipAgent::startKeepalive() {
    int interval = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        interval = m_keepaliveInterval;
    }
    m_keepaliveTimerId = kKeepaliveTimerId;
    m_timerQueue->addOneShotTimer(
        kKeepaliveTimerId, static_cast<uint32_t>(interval) * 1000,
        [this](int id, int intervalMs) { return onKeepaliveTimer(id, intervalMs); });
}

void SipAgent::stopKeepalive() {
    m_timerQueue->removeTimer(m_keepaliveTimerId);
    m_keepaliveTimerId = 0;
}

bool SipAgent::onKeepaliveTimer(int, int) {
    if (m_registered) {
        m_keepalive.onSent();
        sendKeepalive();
    }
    return false;
}

void SipAgent::makeCommandBody(std::string& out, GBT_Cmd& command, int status) {
    encodeManscdp<int>(out, command, status, &encodeKeepalive);
}

void SipAgent::sendKeepalive() {
    GBT_Cmd command{};
    std::string user;
    std::string serverId;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        user = m_user;
        serverId = m_serverId;
    }
    gbtCmdInit(&command, GBT_CMD_NOTIFY, nextSn(), "Keepalive", user.c_str());
    std::string body;
    makeCommandBody(body, command, kStatusOk);
    m_keepaliveTid = sendManscdp(serverId.c_str(), body);
    if (m_keepaliveTid <= 0) {
        // No answer can come for a beat that never left: it failed now.
        onKeepaliveFailed(nullptr);
    }
}

void SipAgent::onMessageAnswered(const sipua::Event& event) {
    if (m_keepaliveTid <= 0 || event.tid != m_keepaliveTid) {
        return;
    }
    m_keepalive.onAnswered();
    startKeepalive();
}

void SipAgent::onMessageFailure(const sipua::Event& event) {
    if (m_keepaliveTid <= 0 || event.tid != m_keepaliveTid) {
        return;
    }
    onKeepaliveFailed(event.response.get());
}

void SipAgent::onKeepaliveFailed(const osip_message_t* response) {
    if (!m_registered) {
        return;  // the registration went while the beat was under way
    }
    // Named with the platform's address, as the registration's lines are: the
    // operator must see which platform went silent.
    const Platform target = platform();
    const int port = static_cast<int>(target.serverPort);
    m_keepalive.onFailed();
    CLog::warning("Keepalive failure. %d. platform %s:%d\n", m_keepalive.getFailures(),
                  target.serverIp.c_str(), port);
    if (response != nullptr && meansNotRegistered(response->status_code)) {
        CLog::warning("Keepalive refused: %s. connection dropped.\n", statusText(response).c_str());
    } else if (m_keepalive.isTimedOut()) {
        CLog::warning("Keepalive timeout. connection to the platform %s:%d dropped.\n",
                      target.serverIp.c_str(), port);
    } else {
        startKeepalive();
        return;
    }
    dropAndRegisterAgain();
}

void SipAgent::dropAndRegisterAgain() {
    int expires = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        expires = m_expires;
    }
    {
        std::lock_guard<std::mutex> registration(m_registerLock);
        markLost();
    }
    if (SipAgentSink* sink = m_sink) {
        sink->onConnectStatus(false, 0);
    }
    std::lock_guard<std::mutex> registration(m_registerLock);
    removeRegistration();
    if (m_autoReconnect) {
        sendRegister(expires);
    }
}

}  // namespace gbt
