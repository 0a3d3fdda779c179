#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NaluUtil.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

/// Runs a shell command; its standard output and error go to `output`. Returns
/// the exit status, -1 when it could not run.
inline int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        text.append(chunk, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool haveFfmpeg() { return run("command -v ffmpeg && command -v ffprobe") == 0; }

/// A fresh folder under the temporary folder, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pordexa-e2e-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            path = name.data();
        }
    }
    ~TempDir() {
        if (!path.empty()) {
            run("rm -rf '" + path + "'");
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline Bytes readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

/// One access unit of an Annex-B clip.
struct AccessUnit {
    Bytes bytes;
    bool key = false;
};

/// Cuts an Annex-B clip into access units at its access unit delimiters (H.264
/// type 9, HEVC type 35); a unit with an IDR (H.264) or IRAP picture (HEVC) is key.
inline std::vector<AccessUnit> splitAccessUnits(const Bytes& clip, bool hevc) {
    std::vector<AccessUnit> units;
    size_t pos = 0;
    while (pos < clip.size()) {
        const int next = av::NaluUtil::findStartCode(clip.data(), clip.size(), pos + 3);
        const size_t end = next < 0 ? clip.size() : static_cast<size_t>(next);
        av::NalUnit nal;
        if (av::NaluUtil::parseNalu(clip.data() + pos, end - pos, nal)) {
            const int type = hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
            const bool delimiter = hevc ? type == 35 : type == 9;
            if (delimiter || units.empty()) {
                units.emplace_back();
            }
            units.back().key |= hevc ? (type >= 16 && type <= 21) : type == 5;
            units.back().bytes.insert(units.back().bytes.end(), clip.begin() + pos,
                                      clip.begin() + end);
        }
        pos = end;
    }
    return units;
}

/// One stream of ffprobe's compact output: its key=value fields.
using StreamFields = std::map<std::string, std::string>;

/// ffprobe's compact output: one line per stream of key=value fields split by '|'.
inline std::vector<StreamFields> parseStreams(const std::string& text) {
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

/// The first stream of that codec_type ("video", "audio"), or null.
inline const StreamFields* findStream(const std::vector<StreamFields>& streams, const char* type) {
    for (const auto& s : streams) {
        if (s.count("codec_type") != 0 && s.at("codec_type") == type) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace e2e
