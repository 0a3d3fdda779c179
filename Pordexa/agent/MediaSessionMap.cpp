/*
 * Adds lookups to the locked map of media sessions keyed by INVITE handle. Each operation holds
 * the map's recursive lock for its whole run and filters by session kind and device ID. Device ID
 * checks take each session's own lock inside the map's lock; session code calls nothing under its
 * lock, so this order cannot invert.
 */
#include "MediaSessionMap.h"

#include <string>

namespace gbt {

namespace {

bool isOfDevice(MediaSession& session, const char* deviceId) {
    // A null or empty device ID matches every session.
    return deviceId == nullptr || *deviceId == '\0' || session.getDeviceId() == deviceId;
}

}  // namespace

bool MediaSessionMap::remove(InviteHandle handle) {
    MediaSessionPtr removed;
    // The taken-out reference is dropped on return; if it was the last one, ~MediaSession closes
    // the session on this thread.
    return remove(handle, removed);
}

bool MediaSessionMap::takeFirst(MediaSessionPtr& out) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_map.empty()) {
        return false;
    }
    // Takes the entry with the smallest handle. Taking one per locked step lets a caller close
    // each session with the map's lock released.
    out = m_map.begin()->second;
    m_map.erase(m_map.begin());
    return true;
}

int MediaSessionMap::getLiveSessions(const char* deviceId,
                                     std::vector<MediaSessionPtr>& out) const {
    return collect(
        [deviceId](const MediaSessionPtr& session) {
            // Live means neither record nor talk; null entries are skipped.
            return session && !session->isRecord() && !session->isTalk() &&
                   isOfDevice(*session, deviceId);
        },
        out);
}

int MediaSessionMap::getRecordSessions(const char* deviceId,
                                       std::vector<MediaSessionPtr>& out) const {
    return collect(
        [deviceId](const MediaSessionPtr& session) {
            return session && session->isRecord() && isOfDevice(*session, deviceId);
        },
        out);
}

bool MediaSessionMap::findByDeviceId(const std::string& deviceId, MediaSessionPtr& out) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& entry : m_map) {
        // Returns the first match in handle order. An empty ID matches only sessions that were
        // opened without a device.
        if (entry.second && entry.second->getDeviceId() == deviceId) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

}  // namespace gbt
