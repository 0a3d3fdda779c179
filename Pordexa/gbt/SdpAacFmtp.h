#pragma once

#include <string>

/// The format parameters of an AAC media in the mpeg4-generic form
/// ("streamtype=5;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;
/// indexdeltalength=3"). A plain value.
struct SdpAacFmtp {
    std::string mode;
    int streamType = 0;
    int indexDeltaLength = 0;
    int indexLength = 0;
    int sizeLength = 0;
    std::string config;  ///< the hexadecimal text as received

    /// Reads the name=value pairs of fmtp (separated by ";"); fields whose pair is
    /// absent keep their values. Always true.
    bool parse(const std::string& fmtp);
};
