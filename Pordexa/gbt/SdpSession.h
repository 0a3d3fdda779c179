#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "SdpAttributes.h"
#include "SdpConnection.h"
#include "SdpMedia.h"

/// A session description as a plain object model, parsed from the text of an
/// INVITE or an answer and printable as SDP text. The parser is tolerant: it
/// keeps what it recognises and skips the rest. The "y=" and "f=" lines of
/// GB/T 28181 are kept as the session attributes "y" and "f", wherever they stand.
/// A plain value (copies are deep); one thread at a time.
class SdpSession {
public:
    int version = 0;
    SdpOrigin origin;
    std::string name;   ///< s=
    std::string info;   ///< i=
    std::string uri;    ///< u=
    std::string email;  ///< e=
    std::string phone;  ///< p=
    SdpConnection connection;
    std::string bandwidthType;
    int bandwidth = 0;
    double startTime = 0;  ///< t=
    double stopTime = 0;
    std::string repeat;  ///< r=
    std::string zone;    ///< z=
    std::string keyMethod;
    std::string key;
    SdpAttributes attributes;  ///< session-level "a=" lines and the "y=" and "f=" lines
    std::vector<SdpMedia> media;

    /// clear, then read the first length bytes of text (no NUL needed; a null text
    /// or a length below 1 reads as empty). Lines end with LF or CR LF; a last line
    /// without an end is read too. Always true.
    bool parse(const char* text, int length);
    bool parse(const std::string& text);

    /// Back to a newly constructed session.
    void clear();

    int getMediaCount() const;
    /// The media at index, which must be at least 0 and below getMediaCount.
    SdpMedia& getMedia(int index);
    const SdpMedia& getMedia(int index) const;

    /// Index of the first media of that type (exact); -1 when none.
    int findMedia(const std::string& type) const;
    /// The same among the media whose direction has every bit of directions set.
    int findMedia(const std::string& type, int directions) const;
    /// The bitwise OR of the directions of all media of that type; 0 when none.
    int getMediaDirections(const std::string& type) const;
    /// The direction of the session attributes (sdpGetDirection).
    int getDirection() const;

    /// The session attribute "range" ("npt=10-20"): the numbers before and after
    /// the first "-" of its value after the first "=" (each unchanged when it is no
    /// number). False when the attribute is absent.
    bool getRange(double& start, double& end) const;

    /// The SDP text of the model in the order of RFC 4566 (v, o, s, i, u, e, p, c,
    /// b, t, a, then each m= section with its c, b and a lines), followed by the
    /// "y=" and "f=" lines, every line ending in CR LF. r=, z=, k= lines, media
    /// titles and controls are not written.
    std::string toString() const;
    void print(std::ostream& out) const;

private:
    void parseLine(const std::string& line);
    void parseSessionAttribute(const std::string& rest);
    void parseMediaAttribute(SdpMedia& target, const std::string& rest);
    void parseMediaLine(const std::string& rest);
};
