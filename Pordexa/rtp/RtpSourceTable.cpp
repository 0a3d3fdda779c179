/*
 * Keeps a map from SSRC to per-source state that is filled from two inputs. receiveRtp files each
 * RTP packet in its source's deque in extended-sequence order and updates the counts and jitter.
 * receiveRtcp runs the RTCP reader with a Visitor that records sender-report times, CNAMEs, BYEs
 * and RTCP addresses. Both create sources only through find, which caps the table and may refuse
 * the own SSRC. sweep drops silent or finished sources and resets the shared cursor, which
 * gotoFirstWithData, gotoNextWithData and takeNext use to hand out held packets lowest number
 * first. makeReportBlocks turns the counters and stored sender-report times into RFC 3550 report
 * blocks.
 */
#include "RtpSourceTable.h"

#include <cmath>
#include <cstdint>

namespace rtp {

namespace {

// The report count field of an RTCP receiver or sender report has 5 bits, so one report carries at
// most 31 blocks.
constexpr size_t kMaxReportBlocks = 31;
// The extender puts a source's first number one cycle up; reports count from zero.
constexpr uint32_t kFirstCycle = 0x10000;

}  // namespace

// Turns what the RTCP reader finds into updates of the table.
class RtpSourceTable::Visitor : public RtcpVisitor {
public:
    // ip, port and now are fixed for one compound packet, so every report in it is stamped with
    // the same arrival address and time.
    Visitor(RtpSourceTable& table, uint32_t ip, uint16_t port, uint64_t now)
        : table(table), ip(ip), port(port), now(now) {}

    void onSenderReport(uint32_t ssrc, const RtcpSenderInfo& info) override {
        if (Source* s = heard(ssrc)) {
            // Keeps the middle 32 bits of the 64-bit NTP time: the low 16 bits of the seconds
            // above the high 16 bits of the fraction. This is the LSR value that makeReportBlocks
            // echoes back.
            s->lastSrMiddle = (info.ntpSeconds << 16) | (info.ntpFraction >> 16);
            s->lastSrTime = now;
        }
    }
    // A receiver report only proves the source is alive, so it creates the source or refreshes
    // lastHeard and nothing more.
    void onReceiverReport(uint32_t ssrc) override { heard(ssrc); }
    // Blocks about other sources are read but not used by this table.
    void onReportBlock(uint32_t, const RtcpReportBlock&) override {}
    // A CNAME never creates a source; one for an SSRC not yet in the table is dropped.
    void onCname(uint32_t ssrc, const std::string& cname) override {
        auto it = table.sources.find(ssrc);
        if (it != table.sources.end()) {
            it->second.info.cname = cname;
        }
    }
    // Only the first BYE counts: repeats leave byeTime unchanged and notify nobody. byeTime starts
    // the byeDelayMs wait that sweep applies.
    void onBye(uint32_t ssrc, const std::string&) override {
        auto it = table.sources.find(ssrc);
        if (it == table.sources.end() || it->second.info.byeReceived) {
            return;
        }
        it->second.info.byeReceived = true;
        it->second.byeTime = now;
        if (!it->second.info.isOwn && table.listener != nullptr) {
            table.listener->sourceSaidBye(it->second.info);
        }
    }

private:
    // The source of a report, made when new, with the address of its RTCP.
    Source* heard(uint32_t ssrc) {
        // Looked up before find, because find inserts new sources and the listener must hear only
        // of new ones.
        const bool known = table.sources.count(ssrc) != 0;
        // Passing true lets RTCP create sources too, within the same cap and own-SSRC rule as RTP.
        Source* s = table.find(ssrc, now, true);
        if (s == nullptr) {
            return nullptr;
        }
        s->lastHeard = now;
        // The first RTCP sender's address is kept; later reports from other addresses do not
        // overwrite it.
        if (s->info.rtcpIp == 0) {
            s->info.rtcpIp = ip;
            s->info.rtcpPort = port;
        }
        if (!known && !s->info.isOwn && table.listener != nullptr) {
            table.listener->sourceAdded(s->info);
        }
        return s;
    }

    RtpSourceTable& table;
    uint32_t ip;
    uint16_t port;
    uint64_t now;
};

// An existing source is returned even when it is the own SSRC or the table is full. Only creation
// is refused, and then null is returned. With kMaxSources of 64, the 65th new SSRC gets null until
// sweep frees a slot.
RtpSourceTable::Source* RtpSourceTable::find(uint32_t ssrc, uint64_t nowMs, bool create) {
    auto it = sources.find(ssrc);
    if (it != sources.end()) {
        return &it->second;
    }
    const bool own = ssrc == ownSsrc;
    if (!create || (own && !acceptOwn) || sources.size() >= kMaxSources) {
        return nullptr;
    }
    Source& s = sources[ssrc];
    s.info.ssrc = ssrc;
    s.info.isOwn = own;
    // Starts the silence timer at creation, so a new source is not timed out by the next sweep.
    s.lastHeard = nowMs;
    return &s;
}

void RtpSourceTable::receiveRtp(RtpReceivedPacketPtr packet) {
    if (!packet || !packet->isValid()) {
        return;
    }
    const uint32_t ssrc = packet->getSsrc();
    const uint64_t now = packet->getReceiveTime();
    // Checked before find creates the entry, so sourceAdded fires only for a source made by this
    // packet.
    const bool known = sources.count(ssrc) != 0;
    Source* s = find(ssrc, now, true);
    if (s == nullptr) {
        return;
    }
    s->lastHeard = now;
    if (s->info.rtpIp == 0) {
        s->info.rtpIp = packet->getSenderIp();
        s->info.rtpPort = packet->getSenderPort();
    }
    // Extended before anything else, so insertion order, the base number and the report counts
    // share one numbering across wraps.
    const uint32_t extended = s->extender.extend(packet->getSequence());
    if (!s->haveRtp) {
        s->haveRtp = true;
        // The first packet's extended number becomes the base that expected counts from in
        // makeReportBlocks, even if later packets arrive with lower numbers.
        s->baseSequence = extended;
    }
    ++s->received;
    s->heardSinceReport = true;
    updateJitter(*s, *packet);
    packet->setExtendedSequence(extended);
    insertOrdered(*s, std::move(packet));
    // The deque is sorted, so the front is the lowest number: with nobody taking packets, the
    // 1025th packet pushes out the oldest.
    if (s->packets.size() > kMaxHeldPerSource) {
        s->packets.pop_front();
    }
    if (!known && !s->info.isOwn && listener != nullptr) {
        listener->sourceAdded(s->info);
    }
}

void RtpSourceTable::updateJitter(Source& source, const RtpReceivedPacket& packet) {
    // RFC 3550, appendix A.8, with the arrival time in units of the clock rate;
    // differences are taken modulo 2^32 as the time stamps wrap.
    const uint32_t arrival = static_cast<uint32_t>(packet.getReceiveTime() * clockRate / 1000);
    // Unsigned subtraction wraps, so a time stamp ahead of the arrival clock still gives a usable
    // modular transit.
    const uint32_t transit = arrival - packet.getTimestamp();
    if (source.haveTransit) {
        // Reading the wrapped difference as signed turns a transit that fell by 10 into -10 rather
        // than about 4.29e9, so fabs yields 10.
        const int32_t step = static_cast<int32_t>(transit - source.lastTransit);
        const double d = std::fabs(static_cast<double>(step));
        // Moves the estimate 1/16 of the way to the new difference: jitter 0 and d 160 give 10.
        source.jitter += (d - source.jitter) / 16.0;
    }
    source.haveTransit = true;
    source.lastTransit = transit;
}

void RtpSourceTable::insertOrdered(Source& source, RtpReceivedPacketPtr packet) {
    const uint32_t number = packet->getExtendedSequence();
    auto at = source.packets.end();
    // Packets mostly come in order: look from the back.
    while (at != source.packets.begin() && number < (*(at - 1))->getExtendedSequence()) {
        --at;
    }
    source.packets.insert(at, std::move(packet));
}

bool RtpSourceTable::receiveRtcp(const uint8_t* bytes, size_t length, uint32_t ip, uint16_t port,
                                 uint64_t nowMs) {
    Visitor visitor(*this, ip, port, nowMs);
    return RtcpReader::read(bytes, length, visitor);
}

void RtpSourceTable::sweep(uint64_t nowMs, uint64_t timeoutMs, uint64_t byeDelayMs) {
    // Erasing invalidates any iterator into the map, so the iteration cursor is reset before
    // anything goes.
    cursor = sources.end();
    for (auto it = sources.begin(); it != sources.end();) {
        Source& s = it->second;
        const bool byeDone =
            s.info.byeReceived && s.packets.empty() && nowMs - s.byeTime >= byeDelayMs;
        // The first test keeps a lastHeard later than nowMs from wrapping the unsigned difference
        // into a huge age.
        const bool silent = nowMs > s.lastHeard && nowMs - s.lastHeard >= timeoutMs;
        if (!byeDone && !silent) {
            ++it;
            continue;
        }
        // Copied because the erase destroys the Source, and the listener is called only after it
        // is gone.
        const RtpSourceInfo info = s.info;
        it = sources.erase(it);
        if (info.isOwn || listener == nullptr) {
            continue;
        }
        // A BYE-finished source gets only sourceRemoved; a silent one, even after BYE, gets
        // sourceTimedOut first.
        if (!byeDone) {
            listener->sourceTimedOut(info);
        }
        listener->sourceRemoved(info);
    }
}

void RtpSourceTable::clear() {
    sources.clear();
    cursor = sources.end();
}

bool RtpSourceTable::gotoFirstWithData() {
    cursor = sources.begin();
    while (cursor != sources.end() && cursor->second.packets.empty()) {
        ++cursor;
    }
    return cursor != sources.end();
}

// Returns false once iteration has run off the end and does not restart; gotoFirstWithData must be
// called again.
bool RtpSourceTable::gotoNextWithData() {
    if (cursor == sources.end()) {
        return false;
    }
    do {
        ++cursor;
    } while (cursor != sources.end() && cursor->second.packets.empty());
    return cursor != sources.end();
}

const RtpSourceInfo* RtpSourceTable::current() const {
    return cursor == sources.end() ? nullptr : &cursor->second.info;
}

RtpReceivedPacketPtr RtpSourceTable::takeNext() {
    if (cursor == sources.end() || cursor->second.packets.empty()) {
        return nullptr;
    }
    // The front holds the lowest extended sequence, because insertOrdered keeps the deque sorted.
    RtpReceivedPacketPtr first = std::move(cursor->second.packets.front());
    cursor->second.packets.pop_front();
    return first;
}

std::vector<RtcpReportBlock> RtpSourceTable::makeReportBlocks(uint64_t nowMs) {
    std::vector<RtcpReportBlock> blocks;
    for (auto& entry : sources) {
        Source& s = entry.second;
        // A source skipped for the 31-block limit keeps heardSinceReport, so it is reported in a
        // later call.
        if (s.info.isOwn || !s.haveRtp || !s.heardSinceReport ||
            blocks.size() >= kMaxReportBlocks) {
            continue;
        }
        s.heardSinceReport = false;
        // RFC 3550, appendix A.3.
        const uint32_t highest = s.extender.getHighest();
        // Example: base 0x10005 and highest 0x10068 give 100 expected packets.
        const int64_t expected = static_cast<int64_t>(highest) - s.baseSequence + 1;
        // The prior values make this interval count only the packets since the last block for this
        // source.
        const int64_t expectedInterval = expected - static_cast<int64_t>(s.expectedPrior);
        const int64_t receivedInterval =
            static_cast<int64_t>(s.received) - static_cast<int64_t>(s.receivedPrior);
        const int64_t lostInterval = expectedInterval - receivedInterval;
        s.expectedPrior = static_cast<uint64_t>(expected);
        s.receivedPrior = s.received;

        RtcpReportBlock b;
        b.ssrc = s.info.ssrc;
        b.fractionLost = expectedInterval <= 0 || lostInterval <= 0
                             ? 0
                             : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
        const int64_t lost = expected - static_cast<int64_t>(s.received);
        b.cumulativeLost = static_cast<int32_t>(
            lost > INT32_MAX ? INT32_MAX : (lost < INT32_MIN ? INT32_MIN : lost));
        // Removes the cycle the extender adds to the first number. First 65530 is 0x1FFFA here and
        // reports as 0xFFFA; 5 after the wrap, 0x20005, reports as 0x10005, one cycle.
        b.highestSequence = highest - kFirstCycle;
        b.jitter = static_cast<uint32_t>(s.jitter);
        b.lastSenderReport = s.lastSrMiddle;
        b.delaySinceLastSenderReport =
            s.lastSrTime == 0 || nowMs < s.lastSrTime
                ? 0
                : static_cast<uint32_t>((nowMs - s.lastSrTime) * 65536 / 1000);
        blocks.push_back(b);
    }
    return blocks;
}

}  // namespace rtp
