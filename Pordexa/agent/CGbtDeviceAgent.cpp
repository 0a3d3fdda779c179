// The device agent's core: the process-wide instance, configuration, opening and
// closing, the platform connection, media devices, sessions and the HTTP service.

#include "CGbtDeviceAgent.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <vector>

#include "CGbtMediaDevice.h"
#include "CLog.h"
#include "FileUtil.h"
#include "GbtEncoder.h"
#include "RtpPort.h"
#include "Singleton.h"
#include "StringUtil.h"
#include "TextField.h"

namespace gbt {

namespace {

constexpr size_t kIdChars = GBT_ID_SIZE - 1;
constexpr size_t kIpChars = GBT_IP_SIZE - 1;
constexpr size_t kNameChars = GBT_TEXT_SIZE - 1;
constexpr int kStreamOperationBroadcast = 2;
/// How long the end of the platform's dialogs waits for the subscribers to take what
/// they were told: a few round trips, and a NOTIFY sent again once it was lost, but no
/// hang for a silent platform.
constexpr int kNotificationDrainMs = 2000;

/// A device ID a channel can be created under: a GB/T 28181 code has 20 characters.
bool isValidDeviceId(const char* id) {
    return id != nullptr && *id != '\0' && strnlen(id, kIdChars + 1) <= kIdChars;
}

/// The record the application filled may lack its NULs: each text ends at its field.
GBT_ServerParam terminated(const GBT_ServerParam& server) {
    GBT_ServerParam copy = server;
    copy.ip[sizeof copy.ip - 1] = '\0';
    copy.serverId[sizeof copy.serverId - 1] = '\0';
    copy.user[sizeof copy.user - 1] = '\0';
    copy.password[sizeof copy.password - 1] = '\0';
    return copy;
}

constexpr int kNoPrefix = 0;
constexpr int kDateAndTime = 1;

/// The log file is appended to run after run: one line marks where the lines of
/// this run begin, once however often the kit starts up in the process.
void markRunStart() {
    static std::once_flag marked;
    std::call_once(marked, [] {
        CLog::info("--- %s starts. pid %d\n", program_invocation_short_name,
                   static_cast<int>(getpid()));
    });
}

/// The kit's log from its settings file, else every level to the console and
/// the debugger stream (with consoleFormat) and to "GbtDevice.log" beside the
/// program (with the date and time), with the line that marks the run's start;
/// then the SIP stack's start-up.
void startKit(int consoleFormat) {
    if (CLog::loadConfig("GbtDevicelog.ini") != 0) {
        CLog::addWriter(0, 0, consoleFormat);
        CLog::addWriter(3, 0, consoleFormat);
        CLog::addWriter(2, 0, kDateAndTime);
        const std::string file = comn::joinPath(comn::getModuleDir(), "GbtDevice.log");
        CLog::setLogFile(file.c_str(), 10, 2);
    }
    markRunStart();
    SipAgent::startup();
}

}  // namespace

// ---- the process-wide agent ------------------------------------------------------------

GbtDeviceAgent& GbtDeviceAgent::instance() { return comn::Singleton<CGbtDeviceAgent>::instance(); }

void GbtDeviceAgent::startup() { startKit(kNoPrefix); }

void GbtDeviceAgent::startupWithTimedConsole() { startKit(kDateAndTime); }

void GbtDeviceAgent::writeLog(int level, const char* text) {
    if (text != nullptr) {
        CLog::log(level, "%s", text);
    }
}

void GbtDeviceAgent::cleanup() { SipAgent::cleanup(); }

// ---- construction ----------------------------------------------------------------------

CGbtDeviceAgent::CGbtDeviceAgent(comn::TimerClock clock)
    : m_sipAgent(clock),
      m_timerQueue(std::make_shared<comn::CTimerQueue>(clock)),
      m_httpServer(std::make_shared<CHttpServer>()) {
    m_sipAgent.setSink(this);
    m_sipAgent.setInviteSessionHandler(this);
    m_sipAgent.setSubscriptionSessionHandler(this);
    fillCommandTable();
}

CGbtDeviceAgent::~CGbtDeviceAgent() {
    if (isOpened()) {
        close();
    }
    // Nothing may call into the agent while its members go.
    m_httpServer->stop();
    m_timerQueue->stop();
    m_sessions.clear();
}

// ---- configuration ---------------------------------------------------------------------

void CGbtDeviceAgent::setKeepalive(int intervalSeconds, int maxTimeouts) {
    m_sipAgent.setKeepalive(intervalSeconds, maxTimeouts);
}

void CGbtDeviceAgent::setExpires(int seconds) { m_sipAgent.setExpires(seconds); }

void CGbtDeviceAgent::setRtpPortRange(uint16_t minPort, uint16_t maxPort) {
    av::RtpPort::setRange(minPort, maxPort);
}

void CGbtDeviceAgent::setUserAgent(const char* name) {
    if (name != nullptr && *name != '\0') {
        m_sipAgent.setUserAgent(name);
    }
}

void CGbtDeviceAgent::setCatalogItem(const GBT_CatalogItem* item) {
    if (item == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_ownCatalogItem = *item;
    m_ownCatalogItem.Parental = 1;
    m_ownCatalogItem.Status = 1;
    if (m_server.user[0] != '\0') {
        copyText(m_ownCatalogItem.DeviceID, m_server.user, kIdChars);
    }
}

void CGbtDeviceAgent::setSink(GbtDeviceAgentSink* sink) { m_sink = sink; }

void CGbtDeviceAgent::setMessageHandler(GbtDeviceMessageHandler* handler) {
    m_messageHandler = handler;
}

void CGbtDeviceAgent::setPlaybackHandler(GbtDevicePlaybackHandler* handler) {
    m_playbackHandler = handler;
}

bool CGbtDeviceAgent::setSessionName(int streamOperation, const char* name) {
    if (streamOperation == kStreamOperationBroadcast && name != nullptr) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionName = name;
    }
    return true;
}

void CGbtDeviceAgent::setAutoRegister(bool enable) { m_sipAgent.setAutoRegister(enable); }

void CGbtDeviceAgent::setLocalAddress(const char* address) {
    const std::string text = address != nullptr ? address : "";
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_localAddress = text;
    }
    if (m_registrationReported.exchange(false)) {
        endPlatformDialogs("setLocalAddress");  // the platform hears the un-REGISTER next
    }
    m_sipAgent.setLocalAddress(text);
}

// ---- connection ------------------------------------------------------------------------

int CGbtDeviceAgent::open(const char* localIp, uint16_t localPort, const GBT_ServerParam* server) {
    if (server == nullptr) {
        return 22;
    }
    const int listened = m_sipAgent.open(localIp, localPort);
    if (listened != 0) {
        m_sipAgent.close();  // a failed open leaves nothing running
        return listened;
    }
    const GBT_ServerParam platform = terminated(*server);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_server = platform;
    }
    const int connected = m_sipAgent.connect(platform.ip, static_cast<uint16_t>(platform.port),
                                             platform.serverId, platform.user, platform.password);
    m_timerQueue->start();
    updateHttpBaseUrl();
    fillOwnCatalogItem();
    return connected;
}

void CGbtDeviceAgent::fillOwnCatalogItem() {
    const std::string localIp = m_sipAgent.getLocalIp();
    const uint16_t localPort = m_sipAgent.getLocalPort();
    std::lock_guard<std::mutex> lock(m_lock);
    GBT_CatalogItem& item = m_ownCatalogItem;
    if (item.DeviceID[0] != '\0') {
        return;
    }
    copyText(item.IPAddress, localIp.c_str(), kIpChars);
    item.Port = localPort;
    copyText(item.DeviceID, m_server.user, kIdChars);
    if (item.Name[0] == '\0') {
        copyText(item.Name, m_server.user, kNameChars);
    }
    item.Status = 1;
    item.Parental = 1;
}

void CGbtDeviceAgent::close() {
    if (m_sipAgent.isCurrentThread()) {
        CLog::error("CGbtDeviceAgent::close. refused on the SIP thread\n");
        return;
    }
    CLog::debug("----- CGbtDeviceAgent::close\n");
    m_timerQueue->clearTimers();
    m_timerQueue->stop();
    endPlatformDialogs("close");
    m_sessions.clear();
    m_sipAgent.disconnect();
    m_sipAgent.close();
    m_registrationReported = false;
}

bool CGbtDeviceAgent::isOpened() { return m_sipAgent.isOpen(); }

bool CGbtDeviceAgent::connect(const GBT_ServerParam* server) {
    if (server == nullptr) {
        return false;
    }
    const GBT_ServerParam platform = terminated(*server);
    // The old platform hears the DELs and answers of its last moments, then the
    // un-REGISTER, from the device it knew.
    if (m_registrationReported.exchange(false)) {
        endPlatformDialogs("connect");
    }
    m_sipAgent.disconnect();
    {
        // Answers, alarms and notifications go to the new platform from now on, in
        // the name of its user.
        std::lock_guard<std::mutex> lock(m_lock);
        m_server = platform;
        if (m_ownCatalogItem.DeviceID[0] != '\0') {
            copyText(m_ownCatalogItem.DeviceID, platform.user, kIdChars);
        }
    }
    return m_sipAgent.connect(platform.ip, static_cast<uint16_t>(platform.port), platform.serverId,
                              platform.user, platform.password) == 0;
}

bool CGbtDeviceAgent::isRegistered() { return m_sipAgent.isRegistered(); }

const char* CGbtDeviceAgent::getConnectionUrl() {
    thread_local std::string copy;
    std::lock_guard<std::mutex> lock(m_lock);
    copy = m_connectionUrl;
    return copy.c_str();
}

void CGbtDeviceAgent::registerNow() { m_sipAgent.registerNow(); }

void CGbtDeviceAgent::onConnectStatus(bool connected, int64_t serverTime) {
    const bool wasRegistered = m_registrationReported.exchange(connected);
    if (connected) {
        const std::string url = m_sipAgent.getConnectionUrl();
        std::lock_guard<std::mutex> lock(m_lock);
        m_connectionUrl = url;
    } else {
        dropSubscriptions();
        if (wasRegistered) {
            endSessionsOfLostRegistration();
        }
    }
    GbtDeviceAgentSink* sink = m_sink;
    if (sink != nullptr) {
        sink->onConnectStatus(connected, serverTime);
    }
}

GBT_ServerParam CGbtDeviceAgent::serverCopy() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server;
}

std::string CGbtDeviceAgent::ownId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server.user;
}

// ---- media devices and sessions --------------------------------------------------------

GbtMediaDevice* CGbtDeviceAgent::createMediaDevice(int channelIndex, const char* deviceId) {
    if (!isValidDeviceId(deviceId)) {
        CLog::warning("CGbtDeviceAgent::createMediaDevice. invalid device id\n");
        return nullptr;
    }
    auto device = std::make_shared<CGbtMediaDevice>();
    device->setChannelIndex(channelIndex);
    device->setDeviceId(deviceId);
    // Its status changes reach the catalog's subscribers until destroyMediaDevice
    // detaches it.
    device->setHandler(&m_statusRelay);
    if (!m_devices.putNew(deviceId, device)) {
        return nullptr;
    }
    return device.get();
}

void CGbtDeviceAgent::destroyMediaDevice(GbtMediaDevice* device) {
    // Out of the map first: a status change reported from now on finds no channel.
    GbtMediaDeviceExPtr taken = m_devices.takeDevice(device);
    if (!taken) {
        return;
    }
    taken->close();
    // Waits for a status report in progress, so that no OFF or ON follows the DEL and
    // nothing reads the device once it is given back. No lock of the agent is held
    // here: the report takes the catalog notification lock.
    taken->detachCallbacks();
    if (isRegistered()) {
        notifyCatalog(taken, false, CatalogEvent::Del);
    }
}

void CGbtDeviceAgent::endRecordSessions(const char* deviceId) {
    std::vector<MediaSessionPtr> sessions;
    m_sessions.getRecordSessions(deviceId, sessions);
    endSessions(sessions);
}

void CGbtDeviceAgent::endLiveSessions(const char* deviceId) {
    std::vector<MediaSessionPtr> sessions;
    m_sessions.getLiveSessions(deviceId, sessions);
    endSessions(sessions);
}

void CGbtDeviceAgent::endSessions(const std::vector<MediaSessionPtr>& sessions) {
    for (const MediaSessionPtr& session : sessions) {
        m_sessions.remove(session->getHandle());
        session->close();
        m_sipAgent.hangup(session->getHandle(), "");
    }
}

void CGbtDeviceAgent::waitForSubscribers(const char* caller) {
    if (m_sipAgent.isCurrentThread()) {
        return;
    }
    if (!m_sipAgent.waitForNotifications(kNotificationDrainMs)) {
        CLog::warning("CGbtDeviceAgent::%s. subscribers left notifications unanswered\n", caller);
    }
}

void CGbtDeviceAgent::endPlatformDialogs(const char* caller) {
    // Ending the subscriptions drops the NOTIFYs that wait for the one under way: the
    // subscribers first take what they were told, so that a channel destroyed just
    // before has its DEL and its talk sub-device's heard, and no platform keeps an
    // entry that is gone.
    waitForSubscribers(caller);
    dropSubscriptions();
    std::vector<MediaSessionPtr> sessions;
    MediaSessionPtr session;
    while (m_sessions.takeFirst(session)) {
        sessions.push_back(session);
    }
    endSessions(sessions);
}

void CGbtDeviceAgent::endSessionsOfLostRegistration() {
    MediaSessionPtr session;
    while (m_sessions.takeFirst(session)) {
        CLog::info("CGbtDeviceAgent. registration lost: ending session %" PRId64 "\n",
                   session->getHandle());
        finishSession(*session);
        m_sipAgent.hangup(session->getHandle(), "");
    }
}

// ---- messages --------------------------------------------------------------------------

bool CGbtDeviceAgent::sendMessage(const char* targetId, const char* body, int length) {
    return m_sipAgent.sendManscdp(targetId, body, length) > 0;
}

bool CGbtDeviceAgent::sendResponse(const char* deviceId, const char* cmdType, int sn, int result) {
    GBT_Cmd response{};
    gbtCmdInit(&response, GBT_CMD_RESPONSE, sn, cmdType, deviceId);
    std::string body;
    encodeManscdp<int>(body, response, result, encodeResult);
    return m_sipAgent.sendCommand(&response) > 0;
}

// ---- HTTP ------------------------------------------------------------------------------

bool CGbtDeviceAgent::addHttpFolder(const char* folder, const char* urlPrefix) {
    return m_httpServer->addRoute(urlPrefix, folder);
}

bool CGbtDeviceAgent::startHttpServer(uint16_t port, const char* webRoot) {
    m_httpServer->setDocumentRoot(webRoot);
    // The service runs without authentication, and no password file is written.
    m_httpServer->setPasswordFile("");
    if (!m_httpServer->start(port, this)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_httpPort = static_cast<uint16_t>(m_httpServer->getPort());
    }
    updateHttpBaseUrl();
    return true;
}

void CGbtDeviceAgent::stopHttpServer() {
    m_httpServer->stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_httpPort = 0;
    m_httpBaseUrl.clear();
}

void CGbtDeviceAgent::updateHttpBaseUrl() {
    const std::string localIp = m_sipAgent.getLocalIp();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_httpPort != 0) {
        m_httpBaseUrl = comn::format("http://%s:%d", localIp.c_str(), m_httpPort);
    }
}

std::string CGbtDeviceAgent::httpBaseUrl() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_httpBaseUrl;
}

int CGbtDeviceAgent::handleRequest(HttpRequest&, std::string&) { return 0; }

void CGbtDeviceAgent::onFileUploaded(const char*, const std::string&) {}

int CGbtDeviceAgent::handleFileRequest(HttpRequest&, std::string&, std::string&) { return 0; }

void CGbtDeviceAgent::onWebSocketMessage(const uint8_t*, size_t, int) {}

}  // namespace gbt
