#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InviteSession.h"
#include "Map.h"
#include "MediaSession.h"

namespace gbt {

using MediaSessionPtr = std::shared_ptr<MediaSession>;

/// The agent's media sessions by dialog handle. Every operation takes the map's lock
/// for its whole run (and may ask the sessions for their kind and device ID under
/// their own locks, taken after the map's) and hands out copies. Any thread.
class MediaSessionMap : public comn::Map<InviteHandle, MediaSessionPtr> {
public:
    using Map::remove;

    /// Erases the entry of handle without handing it out; false when there is none.
    bool remove(InviteHandle handle);

    /// Takes the first entry in handle order out of the map; false when it is empty.
    bool takeFirst(MediaSessionPtr& out);

    /// Appends every session that is neither playback, download nor talk and whose
    /// device ID is deviceId (every device for null or ""), in handle order; returns
    /// how many it appended.
    int getLiveSessions(const char* deviceId, std::vector<MediaSessionPtr>& out) const;

    /// The same for playback and download sessions.
    int getRecordSessions(const char* deviceId, std::vector<MediaSessionPtr>& out) const;

    /// out := the first session, in handle order, whose device ID is deviceId (exact);
    /// false (out untouched) when none has it.
    bool findByDeviceId(const std::string& deviceId, MediaSessionPtr& out) const;
};

}  // namespace gbt
