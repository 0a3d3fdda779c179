#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GbtMediaDeviceEx.h"
#include "GbtRecords.h"
#include "Map.h"

namespace gbt {

using GbtMediaDeviceExPtr = std::shared_ptr<GbtMediaDeviceEx>;

/// The agent's media devices by device ID, in key order. Every lookup runs under
/// the map's lock and may ask the devices for their index or talk ID (each under
/// its own device lock, taken after the map's). getCatalogItems reads the devices'
/// catalog entries outside the map's lock. Any thread.
class GbtMediaDeviceMap : public comn::Map<std::string, GbtMediaDeviceExPtr> {
public:
    using Map::at;
    using Map::find;

    /// Key and device of the entry at index in key order; false for a negative
    /// index or one not below the number of entries.
    bool at(int index, std::string& id, GbtMediaDeviceExPtr& device) const;

    /// The first device, in key order, whose channel index is index (its key goes
    /// to idOut when that is not null); null when none has it.
    GbtMediaDeviceExPtr findByIndex(int index, std::string* idOut) const;

    /// The device under id when id is not null and present, else findByIndex(index).
    GbtMediaDeviceExPtr find(int index, const char* id) const;

    /// The first device, in key order, whose ID or talk ID is text (exact); null
    /// for a null text or when none matches.
    GbtMediaDeviceExPtr findByIdOrTalkId(const char* text) const;

    /// Puts device under id in one locked step, unless a device holds that ID or the
    /// channel index device has; false (nothing changed) then, or for a null device.
    bool putNew(const std::string& id, const GbtMediaDeviceExPtr& device);

    /// Takes out the entry that holds device itself (the same object, compared by
    /// address, never dereferenced); null when the map does not hold it.
    GbtMediaDeviceExPtr takeDevice(const GbtMediaDevice* device);

    /// The channel index of the device under id, else fallback (also for null).
    int getChannelIndex(const char* id, int fallback) const;

    /// Appends every key in key order; returns the number of entries.
    int getKeys(std::vector<std::string>& out) const;

    /// Appends a copy of every device's catalog entry in key order, each followed by
    /// its talk sub-device's entry when it has a talk ID. When parentId is not null
    /// it fills the empty ParentID of the device's own entries (Parental unchanged).
    /// Returns how many entries it appended.
    int getCatalogItems(std::vector<GBT_CatalogItem>& list, const char* parentId) const;
};

}  // namespace gbt
