#pragma once

#include <cstdint>
#include <string>

#include "MediaChannel.h"
#include "NetAddress.h"

namespace av {

/// The transports of an RTP channel.
enum RtpProtocol {
    kRtpUdp = 0,         ///< UDP through the kit's own socket
    kRtpRtcp = 1,        ///< UDP through the RTP session, with RTCP on the next port
    kRtpTcpPassive = 2,  ///< TCP, the peer connects
    kRtpTcpActive = 3,   ///< TCP, the kit connects
};

/// The direction of a channel as SDP says it, seen from the kit. The bit of value 2
/// means send, the bit of value 1 receive.
enum MediaDirection {
    kInactive = 0,
    kRecvOnly = 1,
    kSendOnly = 2,
    kSendRecv = 3,
};

/// A media channel whose far side is an RTP peer: what is written to its sink face
/// is packed into RTP and sent; RTP received is unpacked and fanned out to the
/// sinks of its source face. The device agent programs against this interface.
///
/// Concurrency: the SIP thread opens, configures, plays, stops and closes; the
/// producer's thread writes to the sink face; the channel's own threads send and
/// receive, and its sinks are called on its receive thread. Set the peer, medium,
/// SSRC and direction before play.
class RtpMediaChannel : public MediaChannel {
public:
    /// The local address and port that the channel's socket bound.
    virtual NetAddress getLocalAddr() = 0;
    /// The largest RTP payload; values out of the channel's range are ignored.
    virtual void setMaxPayloadSize(int size) = 0;
    virtual void setPayloadType(uint8_t type) = 0;
    virtual uint8_t getPayloadType() = 0;
    virtual void setSsrc(uint32_t ssrc) = 0;
    virtual uint32_t getSsrc() = 0;
    /// A MediaDirection value.
    virtual void setDirection(int direction) = 0;
    virtual int getDirection() = 0;
    /// Where the media goes (and, over TCP, whom to connect or accept).
    virtual void setPeerAddr(const std::string& ip, int port) = 0;
    /// The peer's medium from its SDP: "video" or anything else (audio), the RTP
    /// payload type, the codec name, the clock rate and the format parameters
    /// (which no channel reads).
    virtual void setPeerMedium(const std::string& media, int payloadType, const std::string& codec,
                               int clockRate, const std::string& formatParameters) = 0;
    virtual NetAddress getPeerAddr() = 0;
};

}  // namespace av
