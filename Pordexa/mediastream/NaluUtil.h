#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace av {

/// One NAL unit found behind a start code.
struct NalUnit {
    const uint8_t* data = nullptr;  ///< the NAL header (first byte after the start code)
    int size = 0;                   ///< bytes from `data` to the end of the given buffer
    int type = 0;                   ///< low five bits of the header (H.264 nal_unit_type)
    int startCodeLength = 0;        ///< 0, 3 or 4
};

/// Byte-level helpers for H.264/H.265 elementary streams in Annex-B form and for the
/// parameter-set forms avcC, sprop-parameter-sets and profile-level-id. Byte strings
/// are std::string holding arbitrary bytes. Stateless; any thread. Every operation
/// checks the lengths it is given and reads nothing outside them.
class NaluUtil {
public:
    /// True when len >= 4 and the data begins with 00 00 01 or 00 00 00 01.
    static bool isStartCode(const uint8_t* data, size_t len);
    /// The first index i, from <= i < len - 4, where a start code begins; -1 when
    /// there is none (always for len below 5).
    static int findStartCode(const uint8_t* data, size_t len, size_t from);
    /// Inserts 00 00 00 01 at the front; returns the string.
    static std::string& prependStartCode(std::string& bytes);
    /// Reads the start code (3 or 4 bytes; none when the data does not begin with
    /// 00 00, then out.startCodeLength as given, at most len, stays) and the unit
    /// behind it. False for a broken start code or when no header byte follows.
    static bool parseNalu(const uint8_t* data, size_t len, NalUnit& out);
    static int naluType(uint8_t header) { return header & 0x1F; }
    static bool isIdr(uint8_t header) { return naluType(header) == 5; }

    /// Appends the data to out without the emulation-prevention bytes (an 03 behind
    /// two zero bytes of the input); returns how many were left out.
    static int removeEmulation(const uint8_t* data, size_t len, std::string& out);
    /// The same in place.
    static int removeEmulation(std::string& bytes);

    /// SPS and PPS from Annex-B (SPS, then PPS, each behind a start code of 3 or 4
    /// bytes) or from an avcC record (the last of each list). False for empty or
    /// truncated input or when the Annex-B SPS has no following start code.
    static bool splitParameterSets(const uint8_t* data, size_t len, std::string& sps,
                                   std::string& pps);
    static bool splitParameterSets(const std::string& data, std::string& sps, std::string& pps);

    /// Annex-B SPS + PPS become an avcC record; other input is copied unchanged.
    /// False when the SPS has no following start code or a set is too short or long.
    static bool toAvcC(const uint8_t* data, size_t len, std::string& out);
    /// Writes an avcC record; profile and level default to SPS bytes 1 and 3. False
    /// (out untouched) when a set is empty or longer than 65535 bytes, or when the
    /// SPS is shorter than 4 bytes and the defaults are needed.
    static bool makeAvcC(const std::string& sps, const std::string& pps, std::string& out);
    static bool makeAvcC(const std::string& sps, const std::string& pps, int profile, int level,
                         std::string& out);
    static bool makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                         std::string& out);
    static bool makeAvcC(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen,
                         int profile, int level, std::string& out);

    /// Reads a 6-character profile-level-id. False unless the text has 6 characters;
    /// profile and level are set only when all three bytes decode.
    static bool parseProfileLevelId(const std::string& text, int& profile, int& level);
    /// Appends the bytes of leading hexadecimal digit pairs (either case) to out;
    /// stops at the first other character; returns how many bytes were appended.
    static int hexDecode(const std::string& text, std::string& out);
    /// Reads "base64(SPS),base64(PPS)" (each at most 1024 bytes). False for a null or
    /// empty text, a text without ',' or a part that is not base64.
    static bool parseSpropParameterSets(const char* text, size_t len, std::string& sps,
                                        std::string& pps);
};

}  // namespace av
