#pragma once

#include <memory>

#include "RtpMediaChannel.h"

namespace av {

/// Makes the RTP channel for a transport and a direction: over the RTP session
/// (transport 1) a receive-only or send-only channel of its own kind, otherwise the
/// send-and-receive channel with that direction. Stateless; any thread.
class RtpMediaChannelFactory {
public:
    virtual ~RtpMediaChannelFactory() = default;

    /// The channel, opened at (ip, port) and stopped; null when it cannot be opened.
    static std::shared_ptr<RtpMediaChannel> create(int protocol, int direction, const char* ip,
                                                   int port);
};

}  // namespace av
