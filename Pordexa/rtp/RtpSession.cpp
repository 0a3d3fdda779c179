/*
 * Runs an RTP session with RTCP over two UDP sockets. create binds the even and odd port pair and
 * seeds the SSRC, sequence number and time stamp. The send paths build a 12-byte header and send
 * it with the payload to every destination while holding the send lock. poll holds the sources
 * lock while it drains both sockets into the source table, sweeps the sources and sends a report
 * once nextReport has passed. sendReport combines the send-side counters with the table's report
 * blocks into one compound packet. byeDestroy clears created, after which transmit and poll return
 * kRtpNotCreated.
 */
#include "RtpSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "RtcpPacket.h"
#include "RtpHeader.h"

namespace rtp {

namespace {

// Size of one read. Every IPv4 UDP payload fits, so a read that reports more than this (through
// MSG_TRUNC) marks a datagram that was cut short.
constexpr size_t kMaxDatagram = 65536;
// Datagrams read by one poll at most per port, so a flood cannot hold it forever.
constexpr int kMaxReadsPerPoll = 512;
// Seconds from 1900 (NTP) to 1970 (Unix).
constexpr uint64_t kNtpOffset = 2208988800u;

// Falls back to a fixed name when gethostname fails or gives an empty name. The buffer's last byte
// stays 0, so even a cut-short name is terminated.
std::string defaultCname() {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') {
        return "pordexa@localhost";
    }
    return std::string("pordexa@") + host;
}

// Fills only the NTP fields; sendReport adds the RTP time and the counters. The fraction scales
// nanoseconds to 2^32 per second: 500000000 ns gives 0x80000000.
RtcpSenderInfo wallClockNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    RtcpSenderInfo info;
    info.ntpSeconds = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) + kNtpOffset);
    info.ntpFraction =
        static_cast<uint32_t>((static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000u);
    return info;
}

}  // namespace

// The table reports to this object through the Listener overrides, which forward to the protected
// on* hooks.
RtpSession::RtpSession(std::function<uint64_t()> clockFunction)
    : clock(std::move(clockFunction)), random(std::random_device{}()) {
    table.setListener(this);
}

// created is cleared before the sockets close, so transmit and poll then see the session as not
// created.
RtpSession::~RtpSession() {
    created = false;
    closeSockets();
}

void RtpSession::closeSockets() {
    rtpSocket.close();
    rtcpSocket.close();
    waker.close();
}

int RtpSession::create(const RtpSessionParams& settings) {
    if (created.load()) {
        return kRtpAlreadyCreated;
    }
    // RTCP takes portBase + 1, so the base must be even and nonzero: 5004 works, and 5005 gives
    // kRtpBadPort.
    if (settings.portBase == 0 || settings.portBase % 2 != 0) {
        return kRtpBadPort;
    }
    comn::SockAddr rtpAddress;
    comn::SockAddr rtcpAddress;
    // No address reuse: a port pair that is taken must make create fail.
    if (!rtpAddress.set(settings.bindIp, settings.portBase) ||
        !rtcpAddress.set(settings.bindIp, static_cast<uint16_t>(settings.portBase + 1)) ||
        !rtpSocket.open(SOCK_DGRAM) || rtpSocket.bind(rtpAddress) != 0 ||
        !rtcpSocket.open(SOCK_DGRAM) || rtcpSocket.bind(rtcpAddress) != 0) {
        // Closes whatever did open, so a failed create leaves nothing bound and can be tried
        // again.
        closeSockets();
        return kRtpCannotBind;
    }
    // Only the RTP socket gets the buffer sizes. Their results are not checked, so a refused size
    // does not make create fail.
    rtpSocket.trySetSendBufferSize(settings.rtpSendBufferSize, 0);
    rtpSocket.trySetRecvBufferSize(settings.rtpReceiveBufferSize, 0);
    waker.open();
    params = settings;
    if (params.cname.empty()) {
        params.cname = defaultCname();
    }
    rtpPort = settings.portBase;
    // readRtp and readRtcp both read into this one buffer. Both run inside poll, under the sources
    // lock.
    receiveBuffer.resize(kMaxDatagram);

    uint32_t own = settings.predefinedSsrc;
    // A predefinedSsrc of 0 means random, and a random draw of 0 is drawn again, so ssrc is
    // nonzero after create.
    while (own == 0) {
        own = static_cast<uint32_t>(random());
    }
    {
        std::lock_guard<std::mutex> guard(sendLock);
        ssrc = own;
        // Receivers in the field take sequence number 0 for "not set".
        sequence = static_cast<uint16_t>(1 + random() % 65535);
        runningTimestamp = static_cast<uint32_t>(random());
        maxPacketSize = settings.maxPacketSize;
        sentPackets = 0;
        sentOctets = 0;
        sentAny = false;
    }
    {
        std::lock_guard<std::mutex> guard(sourcesLock);
        table.clear();
        table.setOwnSsrc(own);
        table.setAcceptOwnPackets(settings.acceptOwnPackets);
        table.setClockRate(settings.clockRate);
        // With the default 5000 ms, the first report is due 1250 to 3750 ms after create.
        nextReport = clock() + nextReportDelay(true);
    }
    // Set last, so a thread that sees created true finds the sockets, SSRC and table already set
    // up.
    created = true;
    return kRtpOk;
}

uint64_t RtpSession::nextReportDelay(bool first) {
    // RFC 3550, 6.3.5: the interval times a random factor of 0.5 to 1.5; the first
    // report comes after half of it.
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    // With 5000 ms, a later report comes 2500 to 7500 ms after the previous one, and the first
    // 1250 to 3750 ms after create.
    const double interval = static_cast<double>(params.rtcpIntervalMs) * (first ? 0.5 : 1.0);
    return static_cast<uint64_t>(interval * factor(random));
}

void RtpSession::byeDestroy(int, const std::string& reason) {
    std::lock_guard<std::mutex> guard(sourcesLock);
    // The exchange makes a second call, or a call before create, return without sending. The BYE
    // report goes out before the table is cleared, so its report blocks still cover the known
    // sources. The wake then releases any thread in waitForIncomingData.
    if (!created.exchange(false)) {
        return;
    }
    sendReport(clock(), true, reason);
    table.clear();
    waker.wake();
}

uint32_t RtpSession::getLocalSsrc() {
    std::lock_guard<std::mutex> guard(sendLock);
    return ssrc;
}

// The two locks are taken one after the other and never nested.
void RtpSession::setLocalSsrc(uint32_t value) {
    {
        std::lock_guard<std::mutex> guard(sendLock);
        ssrc = value;
    }
    std::lock_guard<std::mutex> guard(sourcesLock);
    table.setOwnSsrc(value);
}

int RtpSession::setMaximumPacketSize(size_t size) {
    // A size of 12 or less leaves no room for a payload; 13 allows one byte.
    if (size <= RtpHeader::kFixedSize) {
        return kRtpBadSize;
    }
    std::lock_guard<std::mutex> guard(sendLock);
    maxPacketSize = size;
    return kRtpOk;
}

void RtpSession::setDefaultPayloadType(uint8_t type) {
    std::lock_guard<std::mutex> guard(sendLock);
    defaultPayloadType = type;
}

void RtpSession::setDefaultMark(bool marker) {
    std::lock_guard<std::mutex> guard(sendLock);
    defaultMark = marker;
}

void RtpSession::setDefaultTimestampIncrement(uint32_t increment) {
    std::lock_guard<std::mutex> guard(sendLock);
    defaultIncrement = increment;
}

void RtpSession::incrementTimestamp(uint32_t increment) {
    std::lock_guard<std::mutex> guard(sendLock);
    runningTimestamp += increment;
}

// The defaults are copied and the lock is released before the other sendPacket takes it again,
// because std::mutex is not recursive.
int RtpSession::sendPacket(const void* data, size_t length) {
    uint8_t type = 0;
    bool marker = false;
    uint32_t increment = 0;
    {
        std::lock_guard<std::mutex> guard(sendLock);
        type = defaultPayloadType;
        marker = defaultMark;
        increment = defaultIncrement;
    }
    return sendPacket(data, length, type, marker, increment);
}

int RtpSession::sendPacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                           uint32_t timestampIncrement) {
    std::lock_guard<std::mutex> guard(sendLock);
    // The running time stamp moves only on kRtpOk. After kRtpSendFailed the next packet reuses the
    // time stamp, even though transmit has already advanced the sequence number.
    const int result = transmit(data, length, payloadType, marker, runningTimestamp);
    if (result == kRtpOk) {
        runningTimestamp += timestampIncrement;
    }
    return result;
}

int RtpSession::sendPacketAtTimestamp(const void* data, size_t length, uint8_t payloadType,
                                      bool marker, uint32_t timestamp) {
    std::lock_guard<std::mutex> guard(sendLock);
    return transmit(data, length, payloadType, marker, timestamp);
}

// The caller holds the send lock.
int RtpSession::transmit(const void* data, size_t length, uint8_t payloadType, bool marker,
                         uint32_t timestamp) {
    if (!created.load()) {
        return kRtpNotCreated;
    }
    // The first test keeps the subtraction from wrapping, since create copies maxPacketSize
    // unchecked. With 1400, the payload may be up to 1388 bytes.
    if (maxPacketSize < RtpHeader::kFixedSize || length > maxPacketSize - RtpHeader::kFixedSize ||
        (length > 0 && data == nullptr)) {
        return kRtpPacketTooLarge;
    }
    uint8_t header[RtpHeader::kFixedSize];
    RtpHeader::writeFixed(header, marker, payloadType, sequence, timestamp, ssrc);
    // The header and the payload go out as two iovec entries that form one datagram. An empty
    // payload sends the header alone.
    struct iovec parts[2] = {{header, sizeof(header)}, {const_cast<void*>(data), length}};
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(destinationsLock);
        for (const Destination& d : destinations) {
            // A failing destination does not stop the sends to the others; failed only shapes the
            // result.
            failed |= rtpSocket.sendTo(parts, length > 0 ? 2 : 1, 0, d.rtp) < 0;
        }
    }
    // The sequence number and the counters advance even when sends failed, and also when there are
    // no destinations.
    ++sequence;
    ++sentPackets;
    sentOctets += static_cast<uint32_t>(length);
    sentAny = true;
    // This pairs RTP time with clock time, and sendReport extrapolates the sender report's RTP
    // time stamp from it.
    lastSentTimestamp = timestamp;
    lastSentTime = clock();
    return failed ? kRtpSendFailed : kRtpOk;
}

// Destinations are matched on ip and port. RTCP always goes to port + 1.
int RtpSession::addDestination(uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> guard(destinationsLock);
    for (const Destination& d : destinations) {
        if (d.ip == ip && d.port == port) {
            return kRtpDestinationExists;
        }
    }
    Destination d{ip, port, comn::SockAddr(), comn::SockAddr()};
    d.rtp.set(ip, port);
    d.rtcp.set(ip, static_cast<uint16_t>(port + 1));
    destinations.push_back(d);
    return kRtpOk;
}

int RtpSession::deleteDestination(uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> guard(destinationsLock);
    auto it = std::find_if(destinations.begin(), destinations.end(),
                           [&](const Destination& d) { return d.ip == ip && d.port == port; });
    if (it == destinations.end()) {
        return kRtpNoSuchDestination;
    }
    destinations.erase(it);
    return kRtpOk;
}

void RtpSession::clearDestinations() {
    std::lock_guard<std::mutex> guard(destinationsLock);
    destinations.clear();
}

int RtpSession::getDestinationCount() {
    std::lock_guard<std::mutex> guard(destinationsLock);
    return static_cast<int>(destinations.size());
}

int RtpSession::poll() {
    std::lock_guard<std::mutex> guard(sourcesLock);
    if (!created.load()) {
        return kRtpNotCreated;
    }
    // One now serves both reads, the sweep and the report check, so all packets of one poll get
    // the same receive time.
    const uint64_t now = clock();
    readRtp(now);
    readRtcp(now);
    table.sweep(now, params.sourceTimeoutMs, params.byeDelayMs);
    if (now >= nextReport.load()) {
        sendReport(now, false, std::string());
        // The next delay is counted from this poll, not from the due time, so a late poll also
        // pushes later reports back.
        nextReport = now + nextReportDelay(false);
    }
    return kRtpOk;
}

void RtpSession::readRtp(uint64_t now) {
    for (int i = 0; i < kMaxReadsPerPoll; ++i) {
        comn::SockAddr from;
        // MSG_TRUNC gives the real length: a datagram too large is dropped whole.
        const int n = rtpSocket.recvFrom(receiveBuffer.data(), static_cast<int>(kMaxDatagram),
                                         MSG_DONTWAIT | MSG_TRUNC, &from);
        // A negative result, which includes no more input under MSG_DONTWAIT, ends the loop.
        // Otherwise at most kMaxReadsPerPoll datagrams are read.
        if (n < 0) {
            return;
        }
        // Empty datagrams, cut-short datagrams and senders that acceptSender refuses are dropped,
        // but they still count toward the read limit.
        if (n == 0 || static_cast<size_t>(n) > kMaxDatagram ||
            !acceptSender(from.getIp(), from.getPort())) {
            continue;
        }
        auto packet =
            std::make_unique<RtpReceivedPacket>(receiveBuffer.data(), static_cast<size_t>(n));
        // A datagram that RtpHeader::parse rejects is dropped before it gets a sender or a time.
        if (!packet->isValid()) {
            continue;
        }
        packet->setSender(from.getIp(), from.getPort());
        packet->setReceiveTime(now);
        table.receiveRtp(std::move(packet));
    }
}

void RtpSession::readRtcp(uint64_t now) {
    for (int i = 0; i < kMaxReadsPerPoll; ++i) {
        comn::SockAddr from;
        const int n = rtcpSocket.recvFrom(receiveBuffer.data(), static_cast<int>(kMaxDatagram),
                                          MSG_DONTWAIT | MSG_TRUNC, &from);
        if (n < 0) {
            return;
        }
        if (n > 0 && static_cast<size_t>(n) <= kMaxDatagram &&
            acceptSender(from.getIp(), from.getPort())) {
            // The bytes are handed over as a pointer into receiveBuffer, which the next read
            // overwrites.
            table.receiveRtcp(receiveBuffer.data(), static_cast<size_t>(n), from.getIp(),
                              from.getPort(), now);
        }
    }
}

// The caller holds the sources lock. This takes the send lock and then the destinations lock,
// keeping the class's order.
void RtpSession::sendReport(uint64_t now, bool bye, const std::string& reason) {
    RtcpSenderInfo info = wallClockNow();
    bool sender = false;
    uint32_t own = 0;
    {
        std::lock_guard<std::mutex> guard(sendLock);
        own = ssrc;
        // A sender is one that sent in the last two report intervals (RFC 3550, 6.3.8).
        sender = sentAny && now - lastSentTime < 2 * params.rtcpIntervalMs;
        // The RTP time of this instant, from the last packet actually sent.
        const uint64_t elapsed = now - lastSentTime;
        // Extrapolates from the last packet sent: at 90000 Hz, 40 ms elapsed adds 3600 to
        // lastSentTimestamp.
        info.rtpTimestamp =
            lastSentTimestamp + static_cast<uint32_t>(elapsed * params.clockRate / 1000);
        info.packetCount = sentPackets;
        info.octetCount = sentOctets;
    }
    RtcpWriter writer;
    // Without recent sends, null is passed in place of the sender information.
    writer.addReport(own, sender ? &info : nullptr, table.makeReportBlocks(now));
    writer.addSourceDescription(own, params.cname);
    if (bye) {
        writer.addBye(own, reason);
    }
    const auto& bytes = writer.bytes();
    std::lock_guard<std::mutex> guard(destinationsLock);
    for (const Destination& d : destinations) {
        // Send results are not checked. Each destination's RTCP address gets the same compound
        // packet.
        rtcpSocket.sendTo(bytes.data(), static_cast<int>(bytes.size()), 0, d.rtcp);
    }
}

int RtpSession::waitForIncomingData(int timeoutMs, bool* available) {
    if (available != nullptr) {
        *available = false;
    }
    if (!created.load()) {
        return kRtpNotCreated;
    }
    // Never past the next report, so that the poll after the wait sends it in time.
    const uint64_t now = clock();
    const uint64_t due = nextReport.load();
    // The cap of 2^30 ms keeps the cast to int in range. A report already due gives 0, so the wait
    // returns at once.
    const int untilReport =
        due > now ? static_cast<int>(std::min<uint64_t>(due - now, 1u << 30)) : 0;
    // With the report due in 300 ms: timeoutMs 1000 gives 300, -1 gives 300, and 100 gives 100.
    const int waitMs = timeoutMs < 0 || untilReport < timeoutMs ? untilReport : timeoutMs;
    struct pollfd entries[2] = {};
    entries[0].fd = rtpSocket.getHandle();
    entries[0].events = POLLIN;
    entries[1].fd = rtcpSocket.getHandle();
    entries[1].events = POLLIN;
    const int ready = waker.wait(entries, 2, waitMs);
    if (ready < 0) {
        return kRtpWaitFailed;
    }
    if (available != nullptr) {
        *available = ready > 0;
    }
    return kRtpOk;
}

void RtpSession::abortWait() { waker.wake(); }

// The sources lock stays held until endDataAccess, and poll blocks meanwhile. The iteration calls
// below take no lock of their own and rely on this one.
void RtpSession::beginDataAccess() { sourcesLock.lock(); }

void RtpSession::endDataAccess() { sourcesLock.unlock(); }

bool RtpSession::gotoFirstSourceWithData() { return table.gotoFirstWithData(); }

bool RtpSession::gotoNextSourceWithData() { return table.gotoNextWithData(); }

const RtpSourceInfo* RtpSession::getCurrentSourceInfo() { return table.current(); }

// Ownership of the packet passes to the caller.
RtpReceivedPacketPtr RtpSession::getNextPacket() { return table.takeNext(); }

}  // namespace rtp
