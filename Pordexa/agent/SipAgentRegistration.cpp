// Registration: connect and disconnect, REGISTER with digest credentials, the
// success and failure events and the automatic re-registration.

#include <arpa/inet.h>

#include <algorithm>

#include "CLog.h"
#include "GbtCodes.h"
#include "OSipUtil.h"
#include "SipAgent.h"
#include "SipMessageReader.h"
#include "SocketUtil.h"
#include "StringUtil.h"

namespace gbt {

namespace {

/// Returned when no registration could be built.
constexpr int kNoRegistration = 14;
/// The sink hears the first failure in a row, then every fifth.
constexpr int kFailureReportPeriod = 5;
/// A registration that got no answer is tried again after the keepalive interval, but
/// never sooner than this.
constexpr int kMinSilentRetrySeconds = 5;
/// The most of a status's reason phrase that goes into the log.
constexpr int kReasonLogChars = 64;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool isIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

/// The wait before the registration is tried again after the silent-th REGISTER in a
/// row that got no answer (1 for the first): the keepalive interval (at least 5 s),
/// doubled with each further one, up to the wait after a refusal. The platform comes
/// back within one interval of the network; one that stays away is not flooded.
int silentRetrySeconds(int silent, int keepaliveInterval) {
    int seconds = std::max(kMinSilentRetrySeconds, keepaliveInterval);
    for (int i = 1; i < silent && seconds < sipua::kRegisterRetrySeconds; ++i) {
        seconds *= 2;
    }
    return std::min(seconds, sipua::kRegisterRetrySeconds);
}

}  // namespace

int SipAgent::connect(const char* serverIp, uint16_t serverPort, const char* serverId,
                      const char* user, const char* password) {
    const char* secret = password != nullptr && *password != '\0' ? "******" : "";
    CLog::info("SipAgent::connect %s@%s:%d. %s, %s\n", orEmpty(serverId), orEmpty(serverIp),
               serverPort, orEmpty(user), secret);
    std::lock_guard<std::mutex> registration(m_registerLock);
    // A registration still held would go on beside the new one and keep the device
    // "registered" without telling the sink: end it first.
    dropRegistration();
    m_failureCounter = 0;
    m_silentAttempts = 0;
    std::string localIp = localIpTowards(orEmpty(serverIp));
    int expires = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_serverIp = orEmpty(serverIp);
        m_serverPort = serverPort;
        m_serverId = orEmpty(serverId);
        m_user = orEmpty(user);
        m_password = orEmpty(password);
        m_localIp = localIp;
        m_fromUri = comn::format("<sip:%s@%s:%d>", m_user.c_str(), m_localIp.c_str(),
                                 static_cast<int>(m_localPort));
        m_proxyUri = comn::format("sip:%s@%s:%d", m_serverId.c_str(), m_serverIp.c_str(),
                                  static_cast<int>(m_serverPort));
        applySourceRule();
        expires = m_expires;
    }
    sendRegister(expires);
    return 0;
}

void SipAgent::disconnect() {
    std::lock_guard<std::mutex> registration(m_registerLock);
    if (m_registrationId >= 0) {
        CLog::info("SipAgent::disconnect\n");
    }
    dropRegistration();
}

void SipAgent::setLocalAddress(const std::string& ip) {
    {
        std::lock_guard<std::mutex> registration(m_registerLock);
        dropRegistration();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_configuredIp = ip == "0.0.0.0" ? std::string() : ip;
    if (!m_configuredIp.empty()) {
        m_localIp = m_configuredIp;  // otherwise the next connect finds the address
    }
}

bool SipAgent::isRegistered() { return m_registered; }

void SipAgent::setAutoRegister(bool on) {
    m_autoReconnect = on;
    if (on && !m_registered) {
        registerNow();
    }
}

int SipAgent::registerNow() {
    int expires = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        expires = m_expires;
    }
    std::lock_guard<std::mutex> registration(m_registerLock);
    return sendRegister(expires);
}

std::string SipAgent::localIpTowards(const std::string& serverIp) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_configuredIp.empty()) {
        return m_configuredIp;
    }
    // Never 0.0.0.0 in From, Contact or SDP: the interface the platform is reached by.
    return serverIp.empty() ? m_localIp : comn::getLocalIp(serverIp);
}

// ---- REGISTER (registration lock held) ------------------------------------------------

int SipAgent::sendRegister(int expires) {
    Platform copy = platform();
    sipua::Message reg;
    StackLock stack(m_context);
    if (m_registrationId < 0) {
        if (expires < 1) {
            return 0;
        }
        // The credentials are set with every new registration and stay until
        // disconnect: the stack answers this REGISTER's challenge and those of its
        // refreshes with them.
        m_context.clearAuthenticationInfo();
        int result = m_context.addAuthenticationInfo(copy.user.c_str(), copy.user.c_str(),
                                                     copy.password.c_str(), nullptr, nullptr);
        if (result != 0) {
            CLog::error("failed to add authentication_info.\n");
            return result;
        }
        int id = m_context.buildInitialRegister(copy.fromUri.c_str(), copy.proxyUri.c_str(),
                                                copy.fromUri.c_str(), expires, reg);
        m_registrationId = id > 0 ? id : -1;
        m_challenged = false;
    } else {
        m_context.buildRegister(m_registrationId, expires, reg);
    }
    if (m_registrationId < 0) {
        return kNoRegistration;
    }
    return m_context.sendRegister(m_registrationId, std::move(reg));
}

void SipAgent::sendUnregister() {
    {
        StackLock stack(m_context);
        if (m_registrationId >= 0) {
            sipua::Message reg;
            m_context.buildRegister(m_registrationId, 0, reg);
            m_context.sendRegister(m_registrationId, std::move(reg));
        }
    }
    m_registered = false;
}

void SipAgent::removeRegistration() {
    if (m_registrationId >= 0) {
        StackLock stack(m_context);
        m_context.removeRegister(m_registrationId);
        m_registrationId = -1;
    }
}

void SipAgent::dropRegistration() {
    if (m_registrationId >= 0) {
        sendUnregister();
        removeRegistration();
    }
    m_registered = false;
    StackLock stack(m_context);
    m_context.clearAuthenticationInfo();
}

void SipAgent::markLost() {
    m_failureCounter = 0;
    m_registered = false;
    m_keepalive.reset();
    stopKeepalive();
}

// ---- events ---------------------------------------------------------------------------

bool SipAgent::isCurrentRegistration(const sipua::Event& event) {
    // Events of a registration forgotten meanwhile (disconnect, a new connect) are old
    // news: they must not mark the device registered again.
    std::lock_guard<std::mutex> registration(m_registerLock);
    return m_registrationId >= 0 && event.rid == m_registrationId;
}

void SipAgent::checkSourceAndReport(const sipua::Event& event) {
    if (!isCurrentRegistration(event)) {
        return;
    }
    std::string ip;
    int port = 0;
    // Only an IPv4 address and a real port are taken from the registrar into our URIs.
    if (!sip::OSipUtil::getReceived(event.response.get(), ip, port) || !isIpv4(ip) || port < 1 ||
        port > 65535) {
        onRegisterSuccess(event);
        return;
    }
    CLog::debug("reg received. %s:%d\n", ip.c_str(), port);
    std::string candidate;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        candidate = comn::format("<sip:%s@%s:%d>", m_user.c_str(), ip.c_str(), port);
        if (candidate != m_fromUri) {
            // The platform sees us elsewhere: the stack registers again with that
            // address, and that registration's success is the one to report.
            m_fromUri = candidate;
            return;
        }
    }
    onRegisterSuccess(event);
}

void SipAgent::onRegisterSuccess(const sipua::Event& event) {
    int64_t serverTime = 0;
    {
        std::lock_guard<std::mutex> registration(m_registerLock);
        m_keepalive.reset();
        m_challenged = false;
        m_failureCounter = 0;
        m_silentAttempts = 0;
        if (m_registered) {
            CLog::info("reg refresh success.\n");
            return;
        }
        CLog::info("reg success.\n");
        std::string date = SipMessageReader::headerValue(event.response.get(), "Date");
        serverTime =
            date.empty() ? 0 : gbtTimeParseDate(date.c_str(), static_cast<int>(date.size()));
        m_registered = true;
        startKeepalive();
    }
    if (SipAgentSink* sink = m_sink) {
        sink->onConnectStatus(true, serverTime);
    }
}

void SipAgent::onRegisterFailure(const sipua::Event& event) {
    if (!isCurrentRegistration(event)) {
        return;
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> registration(m_registerLock);
        const osip_message_t* response = event.response.get();
        if (response != nullptr && (response->status_code == 401 || response->status_code == 407)) {
            // The stack answers a challenge itself. Only credentials refused in answer
            // to a challenge (and not merely for a nonce that ran out) are a failure: a
            // wrong password must reach the sink instead of being retried unseen.
            bool refused = m_challenged &&
                           SipMessageReader::carriesCredentials(event.request.get()) &&
                           !SipMessageReader::isStaleChallenge(response);
            m_challenged = true;
            if (!refused) {
                return;
            }
        } else {
            m_challenged = false;
        }
        CLog::info("reg failure.\n");
        const bool silent = response == nullptr;
        m_silentAttempts = silent ? m_silentAttempts + 1 : 0;
        if (m_registered) {
            markLost();
            CLog::warning("drop connection.\n");
            report = true;
            if (!m_autoReconnect) {
                removeRegistration();
            }
        } else {
            int n = m_failureCounter;
            m_failureCounter = n + 1;
            report = n == 0 || n % kFailureReportPeriod == 0;
        }
        logFailure(response, silent && m_registrationId >= 0 ? retryAfterSilence() : 0);
    }
    if (report) {
        if (SipAgentSink* sink = m_sink) {
            sink->onConnectStatus(false, 0);
        }
    }
}

int SipAgent::retryAfterSilence() {
    int interval = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        interval = m_keepaliveInterval;
    }
    const int seconds = silentRetrySeconds(m_silentAttempts, interval);
    StackLock stack(m_context);
    return m_context.retryRegisterIn(m_registrationId, seconds * 1000) == 0 ? seconds : 0;
}

std::string SipAgent::statusText(const osip_message_t* response) {
    return comn::format("%d %.*s", response->status_code, kReasonLogChars,
                        orEmpty(response->reason_phrase));
}

void SipAgent::logFailure(const osip_message_t* response, int retrySeconds) {
    std::string why;
    if (response != nullptr) {
        why = statusText(response);
    } else {
        std::lock_guard<std::mutex> lock(m_lock);
        why = comn::format("no answer from %s:%d", m_serverIp.c_str(),
                           static_cast<int>(m_serverPort));
    }
    if (retrySeconds > 0) {
        CLog::warning("registration failed: %s; next try in %d s\n", why.c_str(), retrySeconds);
    } else {
        CLog::warning("registration failed: %s\n", why.c_str());
    }
}

}  // namespace gbt
