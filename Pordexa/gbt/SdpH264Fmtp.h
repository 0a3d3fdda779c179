#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The format parameters of an H.264 media ("packetization-mode=1;
/// profile-level-id=42e01f;sprop-parameter-sets=Z0Lg...,aM4..."). A plain value.
struct SdpH264Fmtp {
    int payloadType = 0;  ///< not set by parse
    int packetizationMode = 0;
    std::string profileLevelId;
    std::string spropParameterSets;
    int profileIdc = 0;
    int levelIdc = 0;
    std::vector<uint8_t> sps;  ///< at most 1024 bytes; empty when it does not decode
    std::vector<uint8_t> pps;

    /// Reads the name=value pairs of fmtp (separated by ";"); fields whose pair is
    /// absent keep their values. Always true.
    bool parse(const std::string& fmtp);
};
