#include "PsParser.h"

#include <algorithm>
#include <cstring>

#include "CLog.h"
#include "CodecName.h"

namespace av {

namespace {

constexpr size_t kFewestWorthScanning = 6;
constexpr size_t kLargestWithoutStartCode = 65535;
constexpr size_t kStartCodeLength = 4;
constexpr size_t kLookAhead = 4;
// The longest unit with a declared length; beyond this plus the largest frame,
// input that still forms no unit is dropped.
constexpr size_t kLargestUnit = 6 + 65535;
// What dump shows of its bytes, and how it groups them.
constexpr size_t kDumpedBytes = 16;
constexpr size_t kDumpGroup = 8;
// The four bytes ("IMKH") of the header some recorders write in front of their stream.
constexpr uint8_t kImkhHeader[] = {0x49, 0x4D, 0x4B, 0x48};

bool isUnitId(uint8_t id) { return id >= 0xBA && id <= 0xF8; }

size_t read16(const uint8_t* p) { return (size_t{p[0]} << 8) | p[1]; }

// Offset (>= from) of the first 00 00 01 followed by a unit id, or -1.
long findUnitStart(const uint8_t* data, size_t len, size_t from) {
    if (len < 4 || from > len - 4) {
        return -1;
    }
    size_t pos = from + 2;
    while (pos + 1 < len) {
        const void* hit = std::memchr(data + pos, 1, len - 1 - pos);
        if (hit == nullptr) {
            return -1;
        }
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[pos - 1] == 0 && data[pos - 2] == 0 && isUnitId(data[pos + 1])) {
            return static_cast<long>(pos - 2);
        }
        ++pos;
    }
    return -1;
}

int codecOfStreamType(int streamType) {
    switch (streamType) {
        case 0x90:
            return kCodecPcmAlaw;
        case 0x91:
            return kCodecPcmMulaw;
        case 0x92:
            return kCodecG722;
        case 0x02:
            return kCodecMpeg2Video;
        case 0x04:
            return kCodecMp3;
        case 0x10:
            return kCodecMpeg4;
        case 0x0F:
            return kCodecAac;
        case 0x1B:
            return kCodecH264;
        case 0x81:
            return kCodecAc3;
        case 0x24:
            return kCodecHevc;
        default:
            return 0;
    }
}

// The PTS of a PES header whose optional fields are present in `header`
// (header[0] is the byte behind PES_packet_length).
bool readPts(const uint8_t* header, size_t size, int64_t& pts) {
    if (size < 8 || header[2] < 5 || (header[1] & 0xC0) == 0) {
        return false;
    }
    const uint8_t* p = header + 3;
    pts = (static_cast<int64_t>((p[0] >> 1) & 7) << 30) | (static_cast<int64_t>(p[1]) << 22) |
          (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) |
          static_cast<int64_t>(p[4] >> 1);
    return true;
}

}  // namespace

bool PsParser::parse(const uint8_t* data, size_t len, PsPacket& out) {
    atEnd = false;
    if (data != nullptr && len > 0 && !input.write(data, len)) {
        dropUnread();
    }
    return readUnits(out);
}

bool PsParser::flush(PsPacket& out) {
    atEnd = true;
    if (readUnits(out)) {
        return true;
    }
    input.clear();
    scanned = 0;
    completeFrame();
    if (!frameReady) {
        return false;
    }
    frameReady = false;
    out = output;
    return true;
}

bool PsParser::parseUnit(const uint8_t* unit, size_t size, uint8_t id, PsPacket& out) {
    const bool isUnit = unit != nullptr && size >= kStartCodeLength && unit[0] == 0 &&
                        unit[1] == 0 && unit[2] == 1 && unit[3] == id && isUnitId(id);
    if (!isUnit) {
        if (frames.current().size == 0) {
            imkhHeader = unit != nullptr && size >= sizeof kImkhHeader &&
                         std::memcmp(unit, kImkhHeader, sizeof kImkhHeader) == 0;
        }
        return false;
    }
    // The caller's unit is whole: nothing comes behind it to wait for. The state kept
    // for the buffered input is set aside meanwhile.
    const bool inputAtEnd = atEnd;
    const size_t inputScanned = scanned;
    atEnd = true;
    scanned = 0;
    readUnit(unit, size);
    atEnd = inputAtEnd;
    scanned = inputScanned;
    if (!frameReady) {
        return false;
    }
    frameReady = false;
    out = output;
    return true;
}

void PsParser::dump(const char* label, const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    // Per byte two digits and a blank, two more blanks per group, a line end per line.
    char text[kDumpedBytes * 3 + (kDumpedBytes / kDumpGroup) * 2 + 2];
    size_t at = 0;
    const size_t shown = data == nullptr ? 0 : std::min(size, kDumpedBytes);
    for (size_t i = 0; i < shown; ++i) {
        text[at++] = kDigits[data[i] >> 4];
        text[at++] = kDigits[data[i] & 15];
        text[at++] = ' ';
        if ((i + 1) % kDumpGroup == 0) {
            text[at++] = ' ';
            text[at++] = ' ';
        }
        if ((i + 1) % kDumpedBytes == 0) {
            text[at++] = '\n';
        }
    }
    text[at] = '\0';
    CLog::debug("%s. size:%d, %s\n", label != nullptr ? label : "",
                static_cast<int>(std::min<size_t>(size, INT32_MAX)), text);
}

void PsParser::reset() {
    input.clear();
    frames.clear();
    frames.filling = &frames.first;
    current = PsPacket();
    output = PsPacket();
    keyPending = false;
    frameReady = false;
    droppingFrame = false;
    atEnd = false;
    scanned = 0;
}

bool PsParser::readUnits(PsPacket& out) {
    while (input.unread() >= (atEnd ? kStartCodeLength : kFewestWorthScanning)) {
        const long start = findUnitStart(input.read(), input.unread(), 0);
        if (start < 0) {
            if (input.unread() > kLargestWithoutStartCode) {
                CLog::warning("PsParser. found data without start code.\n");
                dropUnread();
            }
            return false;
        }
        if (start > 0) {
            CLog::warning("PsParser. skip data with size %d\n", static_cast<int>(start));
            input.consume(static_cast<size_t>(start));
            scanned = 0;
        }
        const long taken = readUnit(input.read(), input.unread());
        if (taken == kNeedMore) {
            if (input.unread() > kLargestFrame + kLargestUnit) {
                // Nothing will ever complete this unit: resynchronise behind it.
                input.consume(kStartCodeLength);
                scanned = 0;
                continue;
            }
            return false;
        }
        input.consume(taken == kNotAUnit ? kStartCodeLength : static_cast<size_t>(taken));
        scanned = 0;
        if (frameReady) {
            frameReady = false;
            out = output;
            return true;
        }
    }
    return false;
}

long PsParser::readUnit(const uint8_t* unit, size_t avail) {
    const uint8_t id = unit[3];
    if (id == 0xBA) {
        return parsePackHeader(unit, avail);
    }
    if (id == 0xBB) {
        return parseSystemHeader(unit, avail);
    }
    if (id == 0xBC) {
        return parseStreamMap(unit, avail);
    }
    if (id >= 0xC0 && id <= 0xDF) {
        return parsePes(1, unit, avail);
    }
    if (id >= 0xE0 && id <= 0xEF) {
        return parsePes(0, unit, avail);
    }
    if ((id >= 0xBD && id <= 0xBF) || (id >= 0xF0 && id <= 0xF8)) {
        return skipToNextUnit(unit, avail);
    }
    return kNotAUnit;
}

long PsParser::parsePackHeader(const uint8_t* unit, size_t avail) const {
    if (avail < 14) {
        return kNeedMore;
    }
    const size_t total = 14 + (unit[13] & 7);
    return avail < total ? kNeedMore : static_cast<long>(total);
}

long PsParser::parseSystemHeader(const uint8_t* unit, size_t avail) const {
    if (avail < 6) {
        return kNeedMore;
    }
    const size_t total = 6 + read16(unit + 4);
    return avail < total ? kNeedMore : static_cast<long>(total);
}

long PsParser::parseStreamMap(const uint8_t* unit, size_t avail) {
    if (avail < 6) {
        return kNeedMore;
    }
    const size_t total = 6 + read16(unit + 4);
    if (avail < total) {
        return kNeedMore;
    }
    completeFrame();
    droppingFrame = false;
    keyPending = true;
    if (total < 12) {
        return static_cast<long>(total);
    }
    size_t pos = 10 + read16(unit + 8);  // behind the program descriptors
    if (pos + 2 > total) {
        return static_cast<long>(total);
    }
    const size_t mapEnd = std::min(total, pos + 2 + read16(unit + pos));
    pos += 2;
    for (int entries = 0; entries < 2 && pos + 4 <= mapEnd; ++entries) {
        const int streamType = unit[pos];
        const uint8_t streamId = unit[pos + 1];
        if (streamId >= 0xC0 && streamId <= 0xDF) {
            format.audioCodec = codecOfStreamType(streamType);
            format.channels = 1;
            format.sampleRate = format.audioCodec == kCodecG722 ? 16000 : 8000;
        } else if (streamId >= 0xE0 && streamId <= 0xED) {
            format.codec = codecOfStreamType(streamType);
        }
        pos += 4 + read16(unit + pos + 2);
    }
    return static_cast<long>(total);
}

long PsParser::skipToNextUnit(const uint8_t* unit, size_t avail) {
    const long next = findNextUnit(unit, avail, kStartCodeLength);
    if (next < 0) {
        return atEnd ? static_cast<long>(avail) : kNeedMore;
    }
    return next;
}

// The search resumes where the previous call for the same unit stopped, so a long
// unit that arrives in small pieces is scanned once.
long PsParser::findNextUnit(const uint8_t* unit, size_t avail, size_t from) {
    const long next = findUnitStart(unit, avail, std::max(from, scanned));
    if (next < 0 && avail >= 3) {
        scanned = std::max(from, avail - 3);
    }
    return next;
}

long PsParser::parsePes(int type, const uint8_t* unit, size_t avail) {
    if (avail < 6) {
        return kNeedMore;
    }
    const size_t length = read16(unit + 4);
    if (length == 0) {
        return parseUnboundedPes(type, unit, avail);
    }
    size_t total = 6 + length;
    if (avail < total + (atEnd ? 0 : kLookAhead)) {
        return atEnd && avail < total ? static_cast<long>(avail) : kNeedMore;
    }
    if (length < 3 || length < 3 + size_t{unit[8]}) {
        // The header runs past the packet: no byte of it is known to be payload, and
        // any taken would land inside the frame's data as bytes of no unit of its own.
        return static_cast<long>(total);
    }
    const size_t payloadStart = 9 + unit[8];
    if (avail >= total + kLookAhead &&
        !(unit[total] == 0 && unit[total + 1] == 0 && unit[total + 2] == 1)) {
        CLog::warning("PsParser. detect packet lost. count:%d\n", lostCount);
        dump("lost packet.", unit + payloadStart, total - payloadStart);
        ++lostCount;
        // Data was lost: the packet ends at a unit start inside it, if there is one.
        const long next = findUnitStart(unit, total, 9);
        if (next >= 0) {
            total = static_cast<size_t>(next);
        }
    }
    int64_t pts = 0;
    const bool hasPts = readPts(unit + 6, total - 6, pts);
    if (total > payloadStart) {
        addPayload(type, hasPts, pts, unit + payloadStart, total - payloadStart);
    }
    return static_cast<long>(total);
}

// A PES packet without a declared length runs to the next unit start; its payload
// starts behind its header.
long PsParser::parseUnboundedPes(int type, const uint8_t* unit, size_t avail) {
    long next = findNextUnit(unit, avail, 6);
    if (next < 0) {
        if (!atEnd) {
            return kNeedMore;
        }
        next = static_cast<long>(avail);
    }
    CLog::info("PsParser. pes_packet_length == 0\n");
    const size_t end = static_cast<size_t>(next);
    int64_t pts = 0;
    const bool hasPts = readPts(unit + 6, end - 6, pts);
    const size_t payloadStart = end >= 9 ? 9 + unit[8] : end;
    if (end > payloadStart) {
        addPayload(type, hasPts, pts, unit + payloadStart, end - payloadStart);
    }
    return next;
}

void PsParser::addPayload(int type, bool hasPts, int64_t pts, const uint8_t* payload, size_t size) {
    if (type != current.type || (hasPts && pts != current.pts)) {
        completeFrame();
        droppingFrame = false;
    }
    current.type = static_cast<uint8_t>(type);
    if (hasPts) {
        current.pts = pts;
    }
    if (droppingFrame) {
        return;
    }
    ByteBuffer& buffer = frames.current();
    if (buffer.size + size > kLargestFrame || !buffer.append(payload, size)) {
        // Too large to be a frame: drop it whole, up to the next frame.
        buffer.clear();
        droppingFrame = true;
    }
}

void PsParser::completeFrame() {
    ByteBuffer& buffer = frames.current();
    if (buffer.size == 0) {
        return;
    }
    if (keyPending) {
        current.flags |= 1;
        keyPending = false;
    }
    output = current;
    output.data = buffer.data;
    output.size = static_cast<int32_t>(buffer.size);
    frames.swap();
    current = PsPacket();
    frameReady = true;
}

// Keeps the last bytes that may begin a start code completed by the next input.
void PsParser::dropUnread() {
    const size_t keep = std::min<size_t>(input.unread(), kStartCodeLength - 1);
    input.consume(input.unread() - keep);
    scanned = 0;
}

}  // namespace av
