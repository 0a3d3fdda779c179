/*
 * Maps codec ids to names and back by a linear search of one constant table. Only the ten listed
 * codecs have names; any other id gives an empty name, and any other name gives 0.
 */
#include "CodecName.h"

#include <iterator>

namespace av {

namespace {

struct CodecRow {
    int id;
    const char* name;
};

// Each id and each name appears once, so the first match in either direction is the only one.
constexpr CodecRow kCodecs[] = {
    {kCodecHevc, "HEVC"}, {kCodecH264, "H264"}, {kCodecPcmMulaw, "PCMU"}, {kCodecPcmAlaw, "PCMA"},
    {kCodecG722, "G722"}, {kCodecAac, "AAC"},   {kCodecRaw, "RAW"},       {kCodecHk, "HK"},
    {kCodecDh, "DH"},     {kCodecPs, "PS"},
};

}  // namespace

std::string CodecName::getName(int id) {
    for (const auto& row : kCodecs) {
        if (row.id == id) {
            return row.name;
        }
    }
    return std::string();
}

int CodecName::getId(const std::string& name) {
    for (const auto& row : kCodecs) {
        if (name == row.name) {
            return row.id;
        }
    }
    return 0;
}

}  // namespace av
