/*
 * Picks the channel class from the transport and the direction, and opens it at (ip, port); a
 * failed open releases the channel and gives null.
 */
#include "RtpMediaChannelFactory.h"

#include "MultiRtpMediaChannel.h"
#include "RecvRtpMediaChannel.h"
#include "RtpUrl.h"
#include "SendRtpMediaChannel.h"

namespace av {

std::shared_ptr<RtpMediaChannel> RtpMediaChannelFactory::create(int protocol, int direction,
                                                                const char* ip, int port) {
    std::shared_ptr<RtpMediaChannel> channel;
    if (protocol == kRtpRtcp && direction == kRecvOnly) {
        channel = std::make_shared<RecvRtpMediaChannel>();
    } else if (protocol == kRtpRtcp && direction == kSendOnly) {
        channel = std::make_shared<SendRtpMediaChannel>();
    } else {
        channel = std::make_shared<MultiRtpMediaChannel>(protocol);
        channel->setDirection(direction);
    }
    if (channel->open(RtpUrl::format(ip != nullptr ? ip : "", port), std::string()) != 0) {
        return nullptr;
    }
    return channel;
}

}  // namespace av
