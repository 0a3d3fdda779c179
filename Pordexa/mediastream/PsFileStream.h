#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace av {

/// Reads one program-stream file unit by unit (pack header, system header, map,
/// audio or video PES), for measuring how much media time a file spans. The file is
/// outside input: every length is read from the unit and bounded by the file.
/// Not thread-safe: one thread uses a stream.
class PsFileStream {
public:
    enum UnitType { kPack = 1, kSystemHeader = 2, kStreamMap = 3, kAudioPes = 4, kVideoPes = 5 };

    /// One complete unit, its start code included.
    struct Unit {
        int type = 0;
        std::vector<uint8_t> bytes;
        int64_t position = 0;  ///< file position of its 00 00 01
        time_t time = 0;       ///< date a pack header carries in its stuffing, else 0
    };

    PsFileStream() = default;
    PsFileStream(const PsFileStream&) = delete;
    PsFileStream& operator=(const PsFileStream&) = delete;
    virtual ~PsFileStream() = default;

    /// Opens the file in binary mode; false when it can't be opened.
    bool open(const std::string& path);
    bool isOpen() const;
    bool isEnd() const;
    /// Moves to a byte position (the stream state is cleared first); false when the
    /// position can't be reached.
    bool seek(int64_t position);

    /// Reads up to the next complete unit (bytes before it, and units of other ids,
    /// are passed over); false at the end of the file.
    bool readUnit(Unit& out);
    /// The 33-bit PTS of a PES unit whose header carries one; false otherwise.
    static bool getPts(const Unit& unit, int64_t& pts);
    /// Payload of a PES unit (behind its header); false for other units or when the
    /// header runs past the unit.
    static bool getPayload(const Unit& unit, const uint8_t*& data, size_t& size);

    /// The PTS of the first video PES from the position, or false.
    bool findFirstVideoPts(int64_t& pts);
    /// The PTS of the last video PES from the position to the end, or false.
    bool findLastVideoPts(int64_t& pts);

private:
    bool findStartCode(int64_t& position, uint8_t& id);
    bool readBytes(std::vector<uint8_t>& into, size_t count);

    std::string path;
    std::ifstream in;
};

}  // namespace av
