#pragma once

#include "SdpMedia.h"
#include "SdpMediaInfo.h"
#include "SdpSession.h"

/// Picks the format of an offered media and copies the media's side into the
/// agent's record. Operations without an object or state; any thread.
class SdpUtil {
public:
    virtual ~SdpUtil() = default;

    /// The names are tried in the order of the list; the first one the media has
    /// (exact name) decides, and the index of its format is returned, wherever
    /// that format stands in the media. -1 when none is present or count is 0.
    static int findFormat(const SdpMedia& media, const char* const names[], int count);

    /// Fills info from the media and the chosen format: media, protocol, port,
    /// direction, codec, payload type, clock rate and parameters; the address and
    /// the setup attribute only when the media has its own (otherwise info keeps
    /// what the caller put there from the session). True.
    static bool getMediaInfo(const SdpMedia& media, const SdpFormat& format,
                             gbt::SdpMediaInfo& info);

    /// getMediaInfo with the first format of that name; false when the media has none.
    static bool getMediaInfoByName(const SdpMedia& media, const char* codec,
                                   gbt::SdpMediaInfo& info);

    /// True when the port is 0 (none: a refused stream, or a peer that connects to us)
    /// to 65535; any other number would wrap to a port the peer never named.
    static bool isPortInRange(const gbt::SdpMediaInfo& info);

    /// The session's y= value as an unsigned decimal number; false when there is
    /// no y= line or its value is no number in the range of 32 bits.
    static bool getSsrc(const SdpSession& sdp, unsigned& ssrc);
};
