#include <sstream>

#include "TestSupport.h"

namespace testsupport {

namespace {

struct NalSpan {
    size_t begin;   // first byte of its start code
    size_t header;  // its NAL unit header
};

/// Every NAL unit of an Annex-B clip, found by its 00 00 01 or 00 00 00 01 start code.
std::vector<NalSpan> findNalUnits(const Bytes& clip) {
    std::vector<NalSpan> units;
    for (size_t i = 0; i + 3 < clip.size(); ++i) {
        if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 1) {
            units.push_back({i > 0 && clip[i - 1] == 0 ? i - 1 : i, i + 3});
            i += 2;
        }
    }
    return units;
}

}  // namespace

std::vector<AccessUnit> splitAccessUnits(const Bytes& clip, bool hevc) {
    std::vector<AccessUnit> units;
    const std::vector<NalSpan> nals = findNalUnits(clip);
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t end = n + 1 < nals.size() ? nals[n + 1].begin : clip.size();
        const uint8_t header = clip[nals[n].header];
        const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
        const bool delimiter = hevc ? type == 35 : type == 9;
        if (delimiter || units.empty()) {
            units.emplace_back();
        }
        units.back().key |= hevc ? (type >= 16 && type <= 21) : type == 5;
        units.back().bytes.insert(units.back().bytes.end(), clip.begin() + nals[n].begin,
                                  clip.begin() + end);
    }
    return units;
}

std::vector<StreamFields> probeStreams(const std::string& file, const std::string& entries,
                                       std::string* text) {
    std::string output;
    const int status = run("ffprobe -v error -count_frames -show_entries stream=" + entries +
                               " -of compact=p=0 '" + file + "'",
                           &output);
    if (text != nullptr) {
        *text = output;
    }
    return status == 0 ? parseStreams(output) : std::vector<StreamFields>();
}

std::vector<StreamFields> parseStreams(const std::string& text) {
    std::vector<StreamFields> streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        StreamFields fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            if (eq != std::string::npos) {
                fields[part.substr(0, eq)] = part.substr(eq + 1);
            }
        }
        if (!fields.empty()) {
            streams.push_back(fields);
        }
    }
    return streams;
}

const StreamFields* findStream(const std::vector<StreamFields>& streams, const std::string& type) {
    for (const auto& stream : streams) {
        const auto found = stream.find("codec_type");
        if (found != stream.end() && found->second == type) {
            return &stream;
        }
    }
    return nullptr;
}

}  // namespace testsupport
