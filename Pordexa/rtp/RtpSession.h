#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ClockTime.h"
#include "RtpReceivedPacket.h"
#include "RtpSourceTable.h"
#include "SockAddr.h"
#include "Socket.h"
#include "SocketWaker.h"

namespace rtp {

/// How a session is set up.
struct RtpSessionParams {
    std::string bindIp;           ///< empty: every local address
    uint16_t portBase = 0;        ///< RTP on it, RTCP on the port above; must be even
    uint32_t predefinedSsrc = 0;  ///< 0: a random SSRC
    uint32_t clockRate = 90000;   ///< the time stamp unit is 1/clockRate seconds
    bool acceptOwnPackets = true;
    int rtpSendBufferSize = 4 * 1024 * 1024;
    int rtpReceiveBufferSize = 4 * 1024 * 1024;
    size_t maxPacketSize = 1400;       ///< RTP header and payload
    std::string cname;                 ///< empty: "pordexa@" and the host name
    uint64_t rtcpIntervalMs = 5000;    ///< mean time between reports
    uint64_t sourceTimeoutMs = 25000;  ///< five report intervals
    uint64_t byeDelayMs = 1000;        ///< a source that said BYE goes this long after
};

/// Results of the session's operations: 0 on success, else one of these.
enum RtpError : int {
    kRtpOk = 0,
    kRtpAlreadyCreated = -1,
    kRtpBadPort = -2,
    kRtpCannotBind = -3,
    kRtpPacketTooLarge = -4,
    kRtpSendFailed = -5,
    kRtpDestinationExists = -6,
    kRtpNoSuchDestination = -7,
    kRtpWaitFailed = -8,
    kRtpBadSize = -9,
    kRtpNotCreated = -62,
};

/// A compact RTP session with RTCP (RFC 3550) over UDP on IPv4: an even port for
/// RTP and the one above for RTCP on the addresses chosen; a predefined or random
/// SSRC; random first sequence number (never 0) and time stamp; a list of
/// destinations; sending at the running time stamp plus an increment, or at an
/// absolute time stamp that leaves the running one alone; a table of the sources
/// heard, each with its received packets in extended-sequence order; receiver or
/// sender reports with the CNAME about every rtcpIntervalMs, whose sender
/// information maps the RTP and wall-clock time of the packets actually sent; BYE
/// on byeDestroy; notifications as sources appear, say BYE, time out and go.
///
/// There is no thread of its own: the owner calls poll, which reads what arrived,
/// updates the source table and sends reports that are due. waitForIncomingData
/// waits (at most until the next report is due) and abortWait ends that wait.
///
/// Concurrency: one thread may send while another polls and waits and a third
/// changes destinations. Three locks, always taken in this order: the sources lock
/// (poll, data access, notifications), the send lock (sequence, time stamps, SSRC,
/// counters), the destinations lock. Data access (begin..end) holds the sources
/// lock: inside it call only the iteration operations. The notifications run on
/// the polling thread with the sources lock held: they may change destinations
/// but must not poll or access data.
class RtpSession : private RtpSourceTable::Listener {
public:
    /// clock gives the milliseconds that reports and time-outs are measured on.
    explicit RtpSession(std::function<uint64_t()> clock = &comn::ClockTime::now);
    RtpSession(const RtpSession&) = delete;
    RtpSession& operator=(const RtpSession&) = delete;
    /// Closes the sockets (without BYE when byeDestroy was not called).
    ~RtpSession() override;

    /// Binds both ports and starts the session. 0, kRtpAlreadyCreated, kRtpBadPort
    /// (0 or odd), kRtpCannotBind (a port is taken; nothing stays bound).
    int create(const RtpSessionParams& params);
    bool isActive() const { return created.load(); }
    /// Sends a BYE report to every destination and ends the session; the sockets
    /// stay open until destruction, so a thread still waiting on them is safe.
    /// maxWaitMs bounds the wait for the report to be sent (it is sent at once).
    void byeDestroy(int maxWaitMs, const std::string& reason);

    uint32_t getLocalSsrc();
    /// The SSRC written into every packet and report from now on.
    void setLocalSsrc(uint32_t ssrc);
    uint16_t getRtpPort() const { return rtpPort; }

    /// RTP header plus payload at most this; kRtpBadSize below 13.
    int setMaximumPacketSize(size_t size);
    void setDefaultPayloadType(uint8_t type);
    void setDefaultMark(bool marker);
    void setDefaultTimestampIncrement(uint32_t increment);
    /// Moves the running time stamp on by increment.
    void incrementTimestamp(uint32_t increment);

    /// Sends one packet to every destination at the running time stamp, which then
    /// grows by the increment; the first form uses the defaults. 0, kRtpNotCreated,
    /// kRtpPacketTooLarge or kRtpSendFailed (a destination could not be sent to).
    int sendPacket(const void* data, size_t length);
    int sendPacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                   uint32_t timestampIncrement);
    /// The same at the given time stamp; the running time stamp does not move.
    int sendPacketAtTimestamp(const void* data, size_t length, uint8_t payloadType, bool marker,
                              uint32_t timestamp);

    /// RTP goes to (ip, port), RTCP to (ip, port + 1). kRtpDestinationExists,
    /// kRtpNoSuchDestination.
    int addDestination(uint32_t ip, uint16_t port);
    int deleteDestination(uint32_t ip, uint16_t port);
    void clearDestinations();
    int getDestinationCount();

    /// Reads what arrived, times sources out and sends a report when one is due.
    /// 0 or kRtpNotCreated.
    int poll();
    /// Waits up to timeoutMs (negative: until the next report is due) for input on
    /// either port; *available tells whether some came. A wake ends the wait.
    int waitForIncomingData(int timeoutMs, bool* available);
    /// Ends the current wait, or the next when none runs. Any thread.
    void abortWait();

    /// Takes (gives back) the sources lock around reading received packets.
    void beginDataAccess();
    void endDataAccess();
    bool gotoFirstSourceWithData();
    bool gotoNextSourceWithData();
    /// The source the iteration stands on; null when none.
    const RtpSourceInfo* getCurrentSourceInfo();
    /// The current source's packet with the lowest extended sequence number.
    RtpReceivedPacketPtr getNextPacket();

protected:
    /// Notifications, on the polling thread (see class comment). None for the own SSRC.
    virtual void onNewSource(const RtpSourceInfo&) {}
    virtual void onRemoveSource(const RtpSourceInfo&) {}
    virtual void onTimeout(const RtpSourceInfo&) {}
    virtual void onBye(const RtpSourceInfo&) {}
    /// Whether a datagram from (ip, port) (host order) is read at all. Default: yes.
    virtual bool acceptSender(uint32_t, uint16_t) { return true; }

private:
    struct Destination {
        uint32_t ip;
        uint16_t port;
        comn::SockAddr rtp;
        comn::SockAddr rtcp;
    };

    void sourceAdded(const RtpSourceInfo& s) override { onNewSource(s); }
    void sourceRemoved(const RtpSourceInfo& s) override { onRemoveSource(s); }
    void sourceTimedOut(const RtpSourceInfo& s) override { onTimeout(s); }
    void sourceSaidBye(const RtpSourceInfo& s) override { onBye(s); }

    int transmit(const void* data, size_t length, uint8_t payloadType, bool marker,
                 uint32_t timestamp);
    void readRtp(uint64_t now);
    void readRtcp(uint64_t now);
    /// Sends a report (with BYE and reason when bye). Holds the sources lock.
    void sendReport(uint64_t now, bool bye, const std::string& reason);
    uint64_t nextReportDelay(bool first);
    void closeSockets();

    std::function<uint64_t()> clock;
    std::atomic<bool> created{false};
    RtpSessionParams params;
    comn::Socket rtpSocket;
    comn::Socket rtcpSocket;
    comn::SocketWaker waker;
    uint16_t rtpPort = 0;

    std::mutex sourcesLock;
    RtpSourceTable table;
    std::vector<uint8_t> receiveBuffer;
    std::mt19937 random;
    std::atomic<uint64_t> nextReport{0};

    std::mutex sendLock;
    uint32_t ssrc = 0;
    uint16_t sequence = 1;
    uint32_t runningTimestamp = 0;
    uint8_t defaultPayloadType = 0;
    bool defaultMark = false;
    uint32_t defaultIncrement = 0;
    size_t maxPacketSize = 1400;
    uint32_t sentPackets = 0;
    uint32_t sentOctets = 0;
    bool sentAny = false;
    uint32_t lastSentTimestamp = 0;
    uint64_t lastSentTime = 0;

    std::mutex destinationsLock;
    std::vector<Destination> destinations;
};

}  // namespace rtp
