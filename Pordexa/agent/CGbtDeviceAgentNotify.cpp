// The device agent's notifications: alarms, positions and catalog changes, the
// platform's subscriptions to them and the periodic position timers. The device takes
// no subscription yet: a SUBSCRIBE is refused, and alarms and positions go to the
// platform as MESSAGEs.

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "GbtCodes.h"
#include "GbtEncoder.h"
#include "TextField.h"

namespace gbt {

namespace {

/// The answer to a SUBSCRIBE the device cannot serve: it knows no event package yet.
constexpr int kBadEvent = 489;

}  // namespace

// ---- subscriptions ---------------------------------------------------------------------

bool CGbtDeviceAgent::onSubscriptionNew(int id, tinyxml2::XMLDocument*, GBT_Cmd* command) {
    CLog::warning("CGbtDeviceAgent::onSubscriptionNew. %s refused\n",
                  command != nullptr ? command->cmdType : "");
    m_sipAgent.terminateSubscription(id, kBadEvent);
    return false;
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
        m_timerQueue->removeTimer(position.query.DeviceID);
    }
}

void CGbtDeviceAgent::onSubscriptionAnswered(int) {}

void CGbtDeviceAgent::onSubscriptionNotify(int, tinyxml2::XMLDocument*, GBT_Cmd*) {}

// ---- catalog ---------------------------------------------------------------------------

void CGbtDeviceAgent::notifyCatalogItem(const GBT_CatalogItem*, CatalogEvent) {}

void CGbtDeviceAgent::notifyCatalog(const GbtMediaDeviceExPtr& device, bool online,
                                    CatalogEvent event) {
    GBT_CatalogItem item{};
    device->copyCatalogItem(&item);
    item.Status = online ? 1 : 0;
    notifyCatalogItem(&item, event);
    if (device->makeCatalogItem(&item)) {
        item.Status = online ? 1 : 0;
        notifyCatalogItem(&item, event);
    }
}

void CGbtDeviceAgent::onDeviceStatusChanged(GbtMediaDevice* device, bool online) {
    GbtMediaDeviceExPtr found;
    if (device != nullptr && m_devices.find(std::string(device->getDeviceId()), found) && found) {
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
    GBT_Cmd cmd{};
    gbtCmdInit(&cmd, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "Alarm", server.user);
    std::string body;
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
    GBT_MobilePosition position{};
    device->getPosition(&position);
    sendPositionMessage(device->getDeviceId(), position);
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
    GbtMediaDeviceExPtr device;
    if (!m_devices.find(name, device) || !device) {
        return false;
    }
    notifyDevicePosition(device);
    return true;
}

}  // namespace gbt
