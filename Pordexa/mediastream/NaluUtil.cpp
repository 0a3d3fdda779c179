/*
 * Parses and rewrites H.264/H.265 byte streams. Start codes are found by scanning for the 01 byte
 * that ends them, NAL units and emulation bytes are read from Annex-B data, and SPS/PPS pairs are
 * moved between Annex-B, avcC and sprop-parameter-sets text. splitParameterSets and toAvcC take
 * the Annex-B path when the input begins with a start code and otherwise handle it as avcC. The
 * file-local helpers do the byte work and check each length before reading.
 */
#include "NaluUtil.h"

#include <cstring>

namespace av {

namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
// The avcC length fields are two bytes, so no parameter set longer than this fits.
constexpr size_t kLargestParameterSet = 0xFFFF;
// Cap on the decoded bytes kept from each sprop part.
constexpr size_t kLargestSprop = 1024;

// Standard base64 up to the first '='; -1 at a character outside the alphabet.
// Bytes beyond outSize are dropped.
int decodeBase64(const char* in, size_t len, std::string& out, size_t outSize) {
    // At most 13 bits are pending at once (under 8 left over plus 6 new), so the high bits shifted
    // out of the 32-bit word are never needed. Example: "AAAA" gives 24 bits and three zero bytes;
    // fewer than 8 leftover bits at the end are dropped.
    uint32_t bits = 0;
    int count = 0;
    // Stops at the first '=' even in mid-text, so padding and anything after it are ignored.
    for (size_t i = 0; i < len && in[i] != '='; ++i) {
        const char c = in[i];
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else {
            return -1;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (out.size() < outSize) {
                out.push_back(static_cast<char>((bits >> count) & 0xFF));
            }
        }
    }
    // Counts the bytes already in out as well; both callers pass it empty.
    return static_cast<int>(out.size());
}

size_t startCodeLength(const uint8_t* data, size_t len) {
    // Needs four bytes even for a three-byte code, so a three-byte buffer 00 00 01 is not taken as
    // one.
    if (len >= 4 && data[0] == 0 && data[1] == 0) {
        if (data[2] == 1) {
            return 3;
        }
        if (data[2] == 0 && data[3] == 1) {
            return 4;
        }
    }
    return 0;
}

void putLength(std::string& out, size_t len) {
    // High byte first; callers keep len at most 0xFFFF.
    out.push_back(static_cast<char>((len >> 8) & 0xFF));
    out.push_back(static_cast<char>(len & 0xFF));
}

// Reads a 16-bit length and that many bytes at pos; false when they run past len.
bool readLengthPrefixed(const uint8_t* data, size_t len, size_t& pos, std::string& out) {
    if (pos + 2 > len) {
        return false;
    }
    const size_t entry = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    // pos has moved past the length even when the entry then fails; callers give up on false.
    pos += 2;
    if (pos + entry > len) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(data + pos), entry);
    pos += entry;
    return true;
}

bool splitAnnexB(const uint8_t* data, size_t len, std::string& sps, std::string& pps) {
    // Reached only after isStartCode, so spsStart is 3 or 4. Example: 00 00 00 01, a 10-byte SPS,
    // 00 00 00 01, a 4-byte PPS (22 bytes): spsStart 4, the next code at 14, ppsStart 18, no
    // further code so ppsEnd is 22; the SPS is bytes 4 to 13 and the PPS bytes 18 to 21.
    const size_t spsStart = startCodeLength(data, len);
    const int ppsCode = NaluUtil::findStartCode(data, len, spsStart);
    if (ppsCode < 0) {
        return false;
    }
    const size_t ppsCodeAt = static_cast<size_t>(ppsCode);
    const size_t ppsStart = ppsCodeAt + startCodeLength(data + ppsCodeAt, len - ppsCodeAt);
    const int next = NaluUtil::findStartCode(data, len, ppsStart);
    const size_t ppsEnd = next < 0 ? len : static_cast<size_t>(next);
    sps.assign(reinterpret_cast<const char*>(data + spsStart), ppsCodeAt - spsStart);
    pps.assign(reinterpret_cast<const char*>(data + ppsStart), ppsEnd - ppsStart);
    return true;
}

bool splitAvcC(const uint8_t* data, size_t len, std::string& sps, std::string& pps) {
    if (len < 6) {
        return false;
    }
    // Bytes 0 to 4 are the fixed avcC head; byte 5 holds the SPS count in its low five bits.
    size_t pos = 6;
    for (int i = data[5] & 0x1F; i > 0; --i) {
        // Each entry overwrites sps, so the last one stays; a count of zero leaves sps as given.
        if (!readLengthPrefixed(data, len, pos, sps)) {
            return false;
        }
    }
    // The PPS count byte must follow the SPS entries; a PPS count of zero still succeeds with pps
    // untouched.
    if (pos >= len) {
        return false;
    }
    int ppsCount = data[pos++];
    for (; ppsCount > 0; --ppsCount) {
        if (!readLengthPrefixed(data, len, pos, pps)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NaluUtil::isStartCode(const uint8_t* data, size_t len) {
    return data != nullptr && startCodeLength(data, len) != 0;
}

int NaluUtil::findStartCode(const uint8_t* data, size_t len, size_t from) {
    if (data == nullptr || len < 5) {
        return -1;
    }
    const size_t end = len - 4;  // a start code must begin below this index
    if (from >= end) {
        return -1;
    }
    // Every start code ends in the byte 01 two or three bytes after its first zero:
    // jump from one 01 to the next and look back.
    size_t pos = from + 2;
    // Example: 00 00 00 01 65 and three more bytes (len 8, from 0): end is 4, the search from
    // index 2 finds 01 at 3, bytes 2, 1 and 0 are zero, so 0 is returned as a four-byte code.
    while (pos < end + 3) {
        const void* hit = std::memchr(data + pos, 1, end + 3 - pos);
        if (hit == nullptr) {
            return -1;
        }
        pos = static_cast<const uint8_t*>(hit) - data;
        if (data[pos - 1] == 0 && data[pos - 2] == 0) {
            // The four-byte form is tried first so such a code is reported at its first zero; pos
            // >= from + 3 keeps the look-back from reaching before from.
            if (pos >= from + 3 && data[pos - 3] == 0 && pos - 3 < end) {
                return static_cast<int>(pos - 3);
            }
            if (pos - 2 < end) {
                return static_cast<int>(pos - 2);
            }
        }
        // A 01 without two zeros before it, or one whose code would begin at or past end, moves
        // the search one byte on.
        ++pos;
    }
    return -1;
}

std::string& NaluUtil::prependStartCode(std::string& bytes) {
    bytes.insert(0, kStartCode, sizeof(kStartCode));
    return bytes;
}

bool NaluUtil::parseNalu(const uint8_t* data, size_t len, NalUnit& out) {
    if (data == nullptr) {
        return false;
    }
    size_t codeLength = 0;
    // Only a buffer beginning 00 00 is checked for a code; 00 00 followed by anything other than
    // 01 or 00 01 fails.
    if (len >= 2 && data[0] == 0 && data[1] == 0) {
        if (len >= 3 && data[2] == 1) {
            codeLength = 3;
        } else if (len >= 4 && data[2] == 0 && data[3] == 1) {
            codeLength = 4;
        } else {
            return false;
        }
    } else if (out.startCodeLength > 0) {
        codeLength = static_cast<size_t>(out.startCodeLength);
    }
    // At least one header byte must follow the code: 00 00 00 01 alone (len 4) fails.
    if (codeLength >= len) {
        return false;
    }
    out.startCodeLength = static_cast<int>(codeLength);
    out.data = data + codeLength;
    out.size = static_cast<int>(len - codeLength);
    out.type = naluType(out.data[0]);
    return true;
}

int NaluUtil::removeEmulation(const uint8_t* data, size_t len, std::string& out) {
    if (data == nullptr) {
        return 0;
    }
    int removed = 0;
    out.reserve(out.size() + len);
    for (size_t i = 0; i < len; ++i) {
        // The test reads the input, not the output: 00 00 03 00 00 03 01 loses both 03 bytes,
        // becomes 00 00 00 00 01 and returns 2.
        if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) {
            ++removed;
            continue;
        }
        out.push_back(static_cast<char>(data[i]));
    }
    return removed;
}

int NaluUtil::removeEmulation(std::string& bytes) {
    // Built in a new string and swapped in, because the loop would otherwise overwrite bytes it
    // still reads.
    std::string cleaned;
    const int removed =
        removeEmulation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), cleaned);
    bytes.swap(cleaned);
    return removed;
}

bool NaluUtil::splitParameterSets(const uint8_t* data, size_t len, std::string& sps,
                                  std::string& pps) {
    if (data == nullptr || len == 0) {
        return false;
    }
    if (isStartCode(data, len)) {
        return splitAnnexB(data, len, sps, pps);
    }
    return splitAvcC(data, len, sps, pps);
}

bool NaluUtil::splitParameterSets(const std::string& data, std::string& sps, std::string& pps) {
    return splitParameterSets(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sps, pps);
}

bool NaluUtil::toAvcC(const uint8_t* data, size_t len, std::string& out) {
    if (data == nullptr) {
        return false;
    }
    if (!isStartCode(data, len)) {
        // Input without a leading start code is passed through unchanged.
        out.assign(reinterpret_cast<const char*>(data), len);
        return true;
    }
    std::string sps;
    std::string pps;
    return splitAnnexB(data, len, sps, pps) && makeAvcC(sps, pps, out);
}

bool NaluUtil::makeAvcC(const std::string& sps, const std::string& pps, std::string& out) {
    return makeAvcC(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(),
                    reinterpret_cast<const uint8_t*>(pps.data()), pps.size(), out);
}

bool NaluUtil::makeAvcC(const std::string& sps, const std::string& pps, int profile, int level,
                        std::string& out) {
    return makeAvcC(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(),
                    reinterpret_cast<const uint8_t*>(pps.data()), pps.size(), profile, level, out);
}

bool NaluUtil::makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                        std::string& out) {
    if (sps == nullptr || spsLen < 4) {
        return false;
    }
    // Byte 0 of the SPS is the NAL header, so the defaults are the two bytes at 1 and 3 behind it.
    return makeAvcC(sps, spsLen, pps, ppsLen, sps[1], sps[3], out);
}

bool NaluUtil::makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                        int profile, int level, std::string& out) {
    if (sps == nullptr || pps == nullptr || spsLen == 0 || ppsLen == 0 ||
        spsLen > kLargestParameterSet || ppsLen > kLargestParameterSet) {
        return false;
    }
    // Layout: version 1, profile, a zero compatibility byte, level, FF (reserved bits with
    // four-byte NAL lengths), E1 (reserved bits and one SPS), the SPS behind its length, a PPS
    // count of 1 and the PPS behind its length. A 10-byte SPS and a 4-byte PPS give 25 bytes.
    std::string record;
    record.reserve(11 + spsLen + ppsLen);
    record.push_back(1);
    record.push_back(static_cast<char>(profile));
    record.push_back(0);
    record.push_back(static_cast<char>(level));
    record.push_back(static_cast<char>(0xFF));
    record.push_back(static_cast<char>(0xE1));
    putLength(record, spsLen);
    record.append(reinterpret_cast<const char*>(sps), spsLen);
    record.push_back(1);
    putLength(record, ppsLen);
    record.append(reinterpret_cast<const char*>(pps), ppsLen);
    // Built aside and swapped in, so out changes only on success.
    out.swap(record);
    return true;
}

bool NaluUtil::parseProfileLevelId(const std::string& text, int& profile, int& level) {
    if (text.size() != 6) {
        return false;
    }
    std::string bytes;
    // The middle byte is skipped. Example: "42E01F" gives profile 66 and level 31.
    if (hexDecode(text, bytes) == 3) {
        profile = static_cast<uint8_t>(bytes[0]);
        level = static_cast<uint8_t>(bytes[2]);
    }
    return true;
}

int NaluUtil::hexDecode(const std::string& text, std::string& out) {
    int appended = 0;
    int high = -1;
    for (char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            break;
        }
        // An odd trailing digit waits in high and is never appended, so "4G" appends nothing.
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<char>((high << 4) | nibble));
            high = -1;
            ++appended;
        }
    }
    return appended;
}

bool NaluUtil::parseSpropParameterSets(const char* text, size_t len, std::string& sps,
                                       std::string& pps) {
    if (text == nullptr || len == 0) {
        return false;
    }
    // Splits at the first comma; a second comma stays in the PPS text, where it is outside the
    // alphabet and fails the parse.
    const void* comma = std::memchr(text, ',', len);
    if (comma == nullptr) {
        return false;
    }
    const size_t spsLen = static_cast<const char*>(comma) - text;
    std::string first;
    std::string second;
    // An empty part decodes to an empty string and still succeeds.
    if (decodeBase64(text, spsLen, first, kLargestSprop) < 0 ||
        decodeBase64(text + spsLen + 1, len - spsLen - 1, second, kLargestSprop) < 0) {
        return false;
    }
    // The outputs change only after both parts decode.
    sps.swap(first);
    pps.swap(second);
    return true;
}

}  // namespace av
