/*
 * Scans a program-stream file for start codes and returns each recognised unit whole, its length
 * read from the unit itself: a pack header by its stuffing length, other units by their two-byte
 * length field. Static helpers take the PTS or the payload from a PES unit. The find methods run
 * readUnit from the current position, so a seek is needed before scanning again.
 */
#include "PsFileStream.h"

#include <ctime>

namespace av {

namespace {

constexpr size_t kPackHeaderSize = 14;
constexpr size_t kDateStuffing = 6;

// Reads the six stuffing bytes behind a pack header as years since 2000, month, day, hour, minute
// and second in local time; gives 0 when the pack has fewer of them or mktime fails.
time_t packDate(const std::vector<uint8_t>& pack) {
    if (pack.size() < kPackHeaderSize + kDateStuffing) {
        return 0;
    }
    struct tm date {};
    date.tm_year = 100 + pack[14];
    date.tm_mon = pack[15] - 1;
    date.tm_mday = pack[16];
    date.tm_hour = pack[17];
    date.tm_min = pack[18];
    date.tm_sec = pack[19];
    date.tm_isdst = -1;
    const time_t value = mktime(&date);
    return value < 0 ? 0 : value;
}

}  // namespace

bool PsFileStream::open(const std::string& name) {
    // Closing and clearing first lets one object open another file after an earlier failure or end
    // of file.
    in.close();
    in.clear();
    in.open(name, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    path = name;
    return true;
}

bool PsFileStream::isOpen() const { return in.is_open(); }

bool PsFileStream::isEnd() const { return !in.good(); }

bool PsFileStream::seek(int64_t position) {
    in.clear();
    in.seekg(position);
    return static_cast<bool>(in);
}

// 00 00 01 starts a unit; further zeros before the 01 are allowed, and the unit's
// position is that of the last two zeros.
bool PsFileStream::findStartCode(int64_t& position, uint8_t& id) {
    int zeros = 0;
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == 0) {
            ++zeros;
            continue;
        }
        // Counting zeros lets 00 00 00 01 match too; any other byte, or 01 after fewer than two
        // zeros, restarts the count.
        if (c == 1 && zeros >= 2) {
            const int next = in.get();
            if (next == EOF) {
                return false;
            }
            // tellg stands behind the id byte, so four bytes back is the first of the last two
            // zeros.
            position = static_cast<int64_t>(in.tellg()) - 4;
            id = static_cast<uint8_t>(next);
            return true;
        }
        zeros = 0;
    }
    return false;
}

bool PsFileStream::readBytes(std::vector<uint8_t>& into, size_t count) {
    const size_t had = into.size();
    // The vector is enlarged before reading; on a short read it keeps the unfilled tail and the
    // call gives false.
    into.resize(had + count);
    in.read(reinterpret_cast<char*>(into.data() + had), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in.gcount()) == count;
}

bool PsFileStream::readUnit(Unit& out) {
    int64_t position = 0;
    uint8_t id = 0;
    while (findStartCode(position, id)) {
        int type = 0;
        if (id == 0xBA) {
            type = kPack;
        } else if (id == 0xBB) {
            type = kSystemHeader;
        } else if (id == 0xBC) {
            type = kStreamMap;
        } else if (id >= 0xC0 && id <= 0xDF) {
            type = kAudioPes;
        } else if (id >= 0xE0 && id <= 0xEF) {
            type = kVideoPes;
        } else {
            continue;
        }
        out.type = type;
        out.position = position;
        out.time = 0;
        out.bytes.assign({0x00, 0x00, 0x01, id});
        if (type == kPack) {
            // Ten more bytes complete the 14-byte pack header; the low three bits of byte 13 give
            // the number of stuffing bytes to read after it.
            if (!readBytes(out.bytes, kPackHeaderSize - 4) ||
                !readBytes(out.bytes, out.bytes[13] & 7)) {
                return false;
            }
            out.time = packDate(out.bytes);
            return true;
        }
        if (!readBytes(out.bytes, 2)) {
            return false;
        }
        const size_t length = (size_t{out.bytes[4]} << 8) | out.bytes[5];
        return readBytes(out.bytes, length);
    }
    return false;
}

bool PsFileStream::getPts(const Unit& unit, int64_t& pts) {
    const auto& b = unit.bytes;
    if ((unit.type != kAudioPes && unit.type != kVideoPes) || b.size() < 14 || b[8] < 5 ||
        (b[7] & 0xC0) == 0) {
        return false;
    }
    // Joins the 33 bits: three from byte 9, eight from byte 10, seven from byte 11, eight from
    // byte 12 and seven from byte 13, dropping the marker bits.
    pts = (int64_t{(b[9] >> 1) & 7} << 30) | (int64_t{b[10]} << 22) | (int64_t{b[11] >> 1} << 15) |
          (int64_t{b[12]} << 7) | (b[13] >> 1);
    return true;
}

bool PsFileStream::getPayload(const Unit& unit, const uint8_t*& data, size_t& size) {
    const auto& b = unit.bytes;
    // The nine fixed header bytes plus the header length in byte 8 must lie within the unit.
    if ((unit.type != kAudioPes && unit.type != kVideoPes) || b.size() < 9 ||
        9u + b[8] > b.size()) {
        return false;
    }
    data = b.data() + 9 + b[8];
    size = b.size() - 9 - b[8];
    return true;
}

bool PsFileStream::findFirstVideoPts(int64_t& pts) {
    Unit unit;
    while (readUnit(unit)) {
        if (unit.type == kVideoPes && getPts(unit, pts)) {
            return true;
        }
    }
    return false;
}

bool PsFileStream::findLastVideoPts(int64_t& pts) {
    Unit unit;
    bool found = false;
    while (readUnit(unit)) {
        int64_t value = 0;
        if (unit.type == kVideoPes && getPts(unit, value)) {
            pts = value;
            found = true;
        }
    }
    return found;
}

}  // namespace av
