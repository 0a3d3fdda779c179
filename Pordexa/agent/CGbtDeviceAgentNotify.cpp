// The device agent's notifications: the platform's subscriptions to the catalog,
// alarms and positions, the NOTIFYs they receive, the alarms and positions that go
// to the platform as MESSAGEs, and the periodic position timers.

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "GbtCodes.h"
#include "GbtDecoder.h"
#include "GbtEncoder.h"
#include "TextField.h"

namespace gbt {

namespace {

/// The answer to a SUBSCRIBE whose body asks for a kind the device does not serve.
constexpr int kBadRequest = 400;

}  // namespace

// ---- subscriptions ---------------------------------------------------------------------

bool CGbtDeviceAgent::onSubscriptionNew(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) {
    if (document == nullptr || command == nullptr) {
        m_sipAgent.terminateSubscription(id, kBadRequest);
        return false;
    }
    if (gbtCmdIsCmdType(command, "Catalog")) {
        acceptCatalogSubscription(id, *document, *command);
    } else if (gbtCmdIsCmdType(command, "Alarm")) {
        acceptAlarmSubscription(id, *document);
    } else if (gbtCmdIsCmdType(command, "MobilePosition")) {
        acceptPositionSubscription(id, *document);
    } else {
        CLog::warning("CGbtDeviceAgent::onSubscriptionNew. %s refused\n", command->cmdType);
        m_sipAgent.terminateSubscription(id, kBadRequest);
        return false;
    }
    return true;
}

void CGbtDeviceAgent::acceptCatalogSubscription(int id, tinyxml2::XMLDocument& document,
                                                const GBT_Cmd& command) {
    CatalogQuery query{};
    decodeCatalogQuery(document, &query);
    SubscriptionCatalog subscription;
    // The DeviceID of the request decides which changed entries reach it.
    copyText(subscription.DeviceID, command.deviceId);
    subscription.startTime = query.StartTime;
    subscription.endTime = query.EndTime;
    subscription.subscriptionId = id;
    m_catalogSubscriptions.put(id, subscription);
    m_sipAgent.answerSubscription(id, 200);
    notifyCatalogList(id);
}

void CGbtDeviceAgent::acceptAlarmSubscription(int id, tinyxml2::XMLDocument& document) {
    SubscriptionAlarm subscription;
    decodeAlarmSubscription(document, &subscription.filter);
    subscription.subscriptionId = id;
    m_alarmSubscriptions.put(id, subscription);
    m_sipAgent.answerSubscription(id, 200);
}

void CGbtDeviceAgent::acceptPositionSubscription(int id, tinyxml2::XMLDocument& document) {
    SubscriptionPosition subscription;
    decodeMobilePositionQuery(document, &subscription.query);
    subscription.subscriptionId = id;
    m_positionSubscriptions.put(id, subscription);
    // A refresh restarts the timer with the interval it asks for now. The timer runs
    // before the answer leaves, so its first report is one interval after the 200.
    m_timerQueue->addTimer(positionTimerName(id), this,
                           positionIntervalMs(subscription.query.Interval));
    m_sipAgent.answerSubscription(id, 200);
}

void CGbtDeviceAgent::onSubscriptionEnd(int id) {
    SubscriptionCatalog catalog;
    if (m_catalogSubscriptions.take(id, catalog)) {
        return;
    }
    SubscriptionAlarm alarm;
    if (m_alarmSubscriptions.take(id, alarm)) {
        return;
    }
    SubscriptionPosition position;
    if (m_positionSubscriptions.take(id, position)) {
        m_timerQueue->removeTimer(positionTimerName(id));
    }
}

void CGbtDeviceAgent::onSubscriptionAnswered(int) {}

void CGbtDeviceAgent::onSubscriptionNotify(int, tinyxml2::XMLDocument*, GBT_Cmd*) {}

void CGbtDeviceAgent::dropSubscriptions() {
    SubscriptionCatalog catalog;
    while (m_catalogSubscriptions.takeFirst(catalog)) {
        m_sipAgent.removeSubscription(catalog.subscriptionId);
    }
    SubscriptionAlarm alarm;
    while (m_alarmSubscriptions.takeFirst(alarm)) {
        m_sipAgent.removeSubscription(alarm.subscriptionId);
    }
    SubscriptionPosition position;
    while (m_positionSubscriptions.takeFirst(position)) {
        m_timerQueue->removeTimer(positionTimerName(position.subscriptionId));
        m_sipAgent.removeSubscription(position.subscriptionId);
    }
}

// ---- catalog ---------------------------------------------------------------------------

void CGbtDeviceAgent::notifyCatalogList(int id) {
    // A status change lands before the list is read (the list says it) or after the
    // list is queued (its notification follows): the subscriber's last word on a
    // channel is its current status.
    std::lock_guard<std::mutex> notifying(m_catalogNotifyLock);
    const std::vector<GBT_CatalogItem> entries = catalogEntries();
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "Catalog", ownId().c_str());
    const int sumNum = static_cast<int>(entries.size());
    std::string body;
    // Every entry goes as one NOTIFY; all but the first wait for the one before.
    for (const GBT_CatalogItem& entry : entries) {
        encodeManscdp(body, cmd, sumNum, &entry, 1, CatalogEvent::Add);
        m_sipAgent.notify(id, body);
    }
}

void CGbtDeviceAgent::notifyCatalogItem(const GBT_CatalogItem* item, CatalogEvent event) {
    const std::string own = ownId();
    const int64_t now = gbtTimeNow();
    std::vector<SubscriptionCatalog> matching;
    // A subscription covers the entry it names, the entries below it (a channel's
    // talk sub-device) and, when it names the device itself, every entry.
    const bool hasParent = item->ParentID[0] != '\0';
    m_catalogSubscriptions.collect(
        [&](const SubscriptionCatalog& s) {
            return s.matches(item->DeviceID, now) || s.matches(own.c_str(), now) ||
                   (hasParent && s.matches(item->ParentID, now));
        },
        matching);
    std::string body;
    for (const SubscriptionCatalog& subscription : matching) {
        GBT_Cmd cmd{};
        gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "Catalog", own.c_str());
        encodeManscdp(body, cmd, 1, item, 1, event);
        m_sipAgent.notify(subscription.subscriptionId, body);
    }
}

void CGbtDeviceAgent::notifyCatalog(const GbtMediaDeviceExPtr& device, bool online,
                                    CatalogEvent event) {
    const std::string own = ownId();
    std::lock_guard<std::mutex> notifying(m_catalogNotifyLock);
    GBT_CatalogItem item{};
    device->copyCatalogItem(&item);
    fillParentId(item, own);
    item.Status = online ? 1 : 0;
    notifyCatalogItem(&item, event);
    if (device->makeCatalogItem(&item)) {
        item.Status = online ? 1 : 0;
        notifyCatalogItem(&item, event);
    }
}

void CGbtDeviceAgent::onDeviceStatusChanged(GbtMediaDevice* device, bool online) {
    // As for a destroyed channel: without a registration the platform hears nothing.
    if (device == nullptr || !isRegistered()) {
        return;
    }
    GbtMediaDeviceExPtr found;
    if (m_devices.find(std::string(device->getDeviceId()), found) && found) {
        notifyCatalog(found, online, online ? CatalogEvent::On : CatalogEvent::Off);
    }
}

// ---- alarms ----------------------------------------------------------------------------

bool CGbtDeviceAgent::sendAlarm(const GBT_Alarm* alarm) {
    if (alarm == nullptr) {
        return false;
    }
    GBT_Alarm copy = *alarm;
    terminateTexts(copy);
    // A platform drops an alarm whose time is empty.
    if (!hasTimeText(copy.AlarmTime)) {
        copy.AlarmTime = gbtTimeNow();
    }
    const GBT_ServerParam server = serverCopy();
    // The body has no DeviceID of its own: the head names the channel that alarmed,
    // or the device when the alarm names no channel.
    GbtMediaDeviceExPtr channel;
    const bool fromChannel = m_devices.find(std::string(copy.DeviceID), channel) && channel;
    const char* from = fromChannel ? copy.DeviceID : server.user;
    const int64_t now = gbtTimeNow();
    std::vector<SubscriptionAlarm> matching;
    // A subscription to the device itself covers the alarms of every channel.
    m_alarmSubscriptions.collect(
        [&](const SubscriptionAlarm& s) {
            return s.matches(copy.DeviceID, now) || s.matches(server.user, now);
        },
        matching);
    std::string body;
    for (const SubscriptionAlarm& subscription : matching) {
        GBT_Cmd cmd{};
        gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "Alarm", from);
        encodeManscdp<GBT_Alarm>(body, cmd, copy, encodeAlarmNotify);
        m_sipAgent.notify(subscription.subscriptionId, body);
    }
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "Alarm", from);
    encodeManscdp<GBT_Alarm>(body, cmd, copy, encodeAlarmNotify);
    return m_sipAgent.sendManscdp(server.serverId, body) > 0;
}

// ---- positions -------------------------------------------------------------------------

void CGbtDeviceAgent::updatePosition(const GBT_MobilePosition* position) {
    if (position == nullptr) {
        return;
    }
    GBT_MobilePosition stored{};
    std::string own;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ownPosition = *position;
        terminateTexts(m_ownPosition);
        m_ownCatalogItem.Longitude = position->Longitude;
        m_ownCatalogItem.Latitude = position->Latitude;
        stored = m_ownPosition;
        own = m_server.user;
    }
    sendPositionMessage(own.c_str(), stored);
}

void CGbtDeviceAgent::onDevicePositionChanged(GbtMediaDevice* device, const GBT_MobilePosition*) {
    GbtMediaDeviceExPtr found;
    if (device != nullptr && m_devices.find(std::string(device->getDeviceId()), found) && found) {
        notifyDevicePosition(found);
    }
}

void CGbtDeviceAgent::notifyDevicePosition(const GbtMediaDeviceExPtr& device) {
    const std::string own = ownId();
    std::vector<SubscriptionPosition> matching;
    // A subscription to the device itself covers the positions of every channel.
    m_positionSubscriptions.collect(
        [&](const SubscriptionPosition& s) {
            return s.matches(device->getDeviceId()) || (!own.empty() && s.matches(own.c_str()));
        },
        matching);
    if (matching.empty()) {
        GBT_MobilePosition position{};
        device->getPosition(&position);
        sendPositionMessage(device->getDeviceId(), position);
        return;
    }
    for (const SubscriptionPosition& subscription : matching) {
        notifyPosition(subscription.subscriptionId, device);
    }
}

void CGbtDeviceAgent::notifyPosition(int id, const GbtMediaDeviceExPtr& device) {
    GBT_MobilePosition position{};
    device->getPosition(&position);
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "MobilePosition", device->getDeviceId());
    std::string body;
    encodeManscdp<GBT_MobilePosition>(body, cmd, position, encodeMobilePosition);
    m_sipAgent.notify(id, body);
}

bool CGbtDeviceAgent::sendPositionMessage(const char* deviceId,
                                          const GBT_MobilePosition& position) {
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "MobilePosition", deviceId);
    std::string body;
    encodeManscdp<GBT_MobilePosition>(body, cmd, position, encodeMobilePosition);
    return m_sipAgent.sendCommand(&cmd) > 0;
}

bool CGbtDeviceAgent::onTimer(const std::string& name, uint32_t&) {
    int id = 0;
    if (positionTimerId(name, id)) {
        return onPositionSubscriptionTimer(id);
    }
    // The reports a MobilePosition query asked for, named by the device's ID.
    GbtMediaDeviceExPtr device;
    if (!m_devices.find(name, device) || !device) {
        return false;
    }
    GBT_MobilePosition position{};
    device->getPosition(&position);
    sendPositionMessage(device->getDeviceId(), position);
    return true;
}

bool CGbtDeviceAgent::onPositionSubscriptionTimer(int id) {
    SubscriptionPosition subscription;
    if (!m_positionSubscriptions.find(id, subscription)) {
        return false;
    }
    const std::string deviceId = subscription.query.DeviceID;
    GbtMediaDeviceExPtr device;
    if (m_devices.find(deviceId, device) && device) {
        notifyPosition(id, device);
        return true;
    }
    if (deviceId.empty() || deviceId != ownId()) {
        return false;  // no channel of that ID: nothing to report
    }
    // A subscription to the device itself covers every channel that has a position;
    // the timer goes on while none has one yet.
    std::vector<GbtMediaDeviceExPtr> channels;
    m_devices.collect([](const GbtMediaDeviceExPtr& channel) { return channel != nullptr; },
                      channels);
    for (const GbtMediaDeviceExPtr& channel : channels) {
        if (channel->hasPosition()) {
            notifyPosition(id, channel);
        }
    }
    return true;
}

}  // namespace gbt
