/*
 * Looks up, adds and removes the agent's media devices in a map keyed by device ID, always under
 * the map's recursive lock, and builds the catalog list from them. Lookups by channel index or
 * talk ID walk the entries in key order and ask each device, so a device lock is taken while the
 * map's lock is held. getCatalogItems first takes a snapshot of the keys and then finds each
 * device again, so a device removed in between is skipped instead of read.
 */
#include "GbtMediaDeviceMap.h"

#include <cstring>

namespace gbt {

namespace {

// Characters an ID field holds once one byte is kept for the terminating NUL.
constexpr size_t kIdChars = GBT_ID_SIZE - 1;

}  // namespace

bool GbtMediaDeviceMap::at(int index, std::string& id, GbtMediaDeviceExPtr& device) const {
    // The negative check comes first so the cast to size_t never turns a negative index into a
    // huge one.
    return index >= 0 && Map::at(static_cast<size_t>(index), id, device);
}

GbtMediaDeviceExPtr GbtMediaDeviceMap::findByIndex(int index, std::string* idOut) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Linear scan; when two devices share an index, the first in key order wins.
    for (const auto& entry : m_map) {
        if (entry.second && entry.second->getChannelIndex() == index) {
            if (idOut != nullptr) {
                *idOut = entry.first;
            }
            return entry.second;
        }
    }
    return nullptr;
}

GbtMediaDeviceExPtr GbtMediaDeviceMap::find(int index, const char* id) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GbtMediaDeviceExPtr device;
    // The ID lookup goes first; a null or unknown ID falls back to the index search, and the
    // recursive lock lets findByIndex take the lock again.
    if (id != nullptr && find(std::string(id), device)) {
        return device;
    }
    return findByIndex(index, nullptr);
}

GbtMediaDeviceExPtr GbtMediaDeviceMap::findByIdOrTalkId(const char* text) const {
    if (text == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& entry : m_map) {
        // Matches either the map key or the device's talk ID, so one text reaches a channel or its
        // talk sub-device.
        if (entry.first == text || (entry.second && entry.second->isTalkId(text))) {
            return entry.second;
        }
    }
    return nullptr;
}

bool GbtMediaDeviceMap::putNew(const std::string& id, const GbtMediaDeviceExPtr& device) {
    if (!device) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Both checks and the insert happen under one lock, so no other thread can add the same ID or
    // index between them.
    if (m_map.count(id) != 0 || findByIndex(device->getChannelIndex(), nullptr)) {
        return false;
    }
    m_map.emplace(id, device);
    return true;
}

GbtMediaDeviceExPtr GbtMediaDeviceMap::takeDevice(const GbtMediaDevice* device) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_map.begin(); it != m_map.end(); ++it) {
        // Compared through the base pointer, so the application's GbtMediaDevice address matches
        // its entry without a dereference.
        if (static_cast<const GbtMediaDevice*>(it->second.get()) == device) {
            GbtMediaDeviceExPtr taken = it->second;
            m_map.erase(it);
            return taken;
        }
    }
    return nullptr;
}

int GbtMediaDeviceMap::getChannelIndex(const char* id, int fallback) const {
    GbtMediaDeviceExPtr device;
    // A null device stored under the ID also gives the fallback.
    if (id == nullptr || !find(std::string(id), device) || !device) {
        return fallback;
    }
    return device->getChannelIndex();
}

int GbtMediaDeviceMap::getKeys(std::vector<std::string>& out) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& entry : m_map) {
        out.push_back(entry.first);
    }
    // Returns the map's size, not the number appended; out keeps whatever it held before.
    return static_cast<int>(m_map.size());
}

int GbtMediaDeviceMap::getCatalogItems(std::vector<GBT_CatalogItem>& list,
                                       const char* parentId) const {
    std::vector<std::string> keys;
    // The keys are copied first so the device calls below run outside the map's lock.
    getKeys(keys);
    int appended = 0;
    for (const std::string& key : keys) {
        GbtMediaDeviceExPtr device;
        if (!find(key, device) || !device) {
            continue;
        }
        GBT_CatalogItem item{};
        device->copyCatalogItem(&item);
        // Only an empty ParentID is filled; parentId is cut to kIdChars so it fits with its NUL.
        if (parentId != nullptr && item.ParentID[0] == '\0') {
            const size_t length = strnlen(parentId, kIdChars);
            std::memcpy(item.ParentID, parentId, length);
            item.ParentID[length] = '\0';
        }
        list.push_back(item);
        ++appended;
        // makeCatalogItem overwrites item with the talk entry, whose parent is the device ID, so
        // the parentId fill above does not carry over to it.
        if (device->makeCatalogItem(&item)) {
            list.push_back(item);
            ++appended;
        }
    }
    return appended;
}

}  // namespace gbt
