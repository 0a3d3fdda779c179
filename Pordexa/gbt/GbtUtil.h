#pragma once

#include <string>

#include "GbtRecords.h"
#include "MediaFormat.h"
#include "MediaRecords.h"

/// The SDP f= text of the device's streams. Operations without an object or
/// state; any thread.
class GbtUtil {
public:
    virtual ~GbtUtil() = default;

    /// The f= audio codec code of a codec id: G.711 (A-law or mu-law) 1, G.723.1 2,
    /// G.729 3, G.722 4; any other id 1.
    static int getAudioCode(int codecId);

    /// The f= record of a stream's format. A slot the format does not fill, or
    /// fills with a value f= has no code for, stays empty (0): an unknown video
    /// codec, a picture size outside the table, an unknown rate. A stream without
    /// audio (or with an audio codec f= cannot name, such as AAC) claims none. The
    /// format's bit rate is in bit/s, f= wants kbit/s. Returns feature.
    static GBT_Feature& toFeature(GBT_Feature& feature, const av::MediaFormat& format);

    /// gbtFeatureToString of toFeature: "v/2/6/25/2/2048/a/1/8/1".
    static std::string getFeatureText(const av::MediaFormat& format);

    /// The f= text of a talk stream: "v/////a/" then the codec code, the usual
    /// bit-rate code of that codec and the sample-rate code ("v/////a/1/8/1").
    static std::string getAudioFeatureText(const MAudioFormat& audio);
};
