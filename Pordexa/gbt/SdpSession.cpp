/*
 * Reads SDP text into the SdpSession model and writes the model back as text. parse cuts the body
 * into lines for parseLine, which dispatches on the first letter: lines after the first m= go to
 * the newest SdpMedia, earlier ones to the session. Within a media, rtpmap adds a format, fmtp
 * attaches to the last format and control has its own field. toString writes the fields in a fixed
 * order, holding the session's y and f attributes back until the media sections are done.
 */
#include "SdpSession.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <sstream>

#include "SdpDirection.h"
#include "SdpText.h"
#include "SdpTokenizer.h"
#include "StringUtil.h"

namespace {

/// The GB/T 28181 lines kept as session attributes and written after the media.
const char* const kTrailingLines[] = {"y", "f"};

// Must list the same names as kTrailingLines: writeAttributeLines skips these at session level and
// toString writes them last.
bool isTrailingLine(const std::string& name) { return name == "y" || name == "f"; }

/// The text after the first "=" of a line; empty when it has none.
std::string valueOf(const std::string& line) {
    std::string value;
    sdpValueAfter(line, '=', value);
    return value;
}

/// The text after the first two characters of a line (a letter and "="), whatever
/// they are; empty for a shorter line.
std::string restOf(const std::string& line) { return line.size() > 2 ? line.substr(2) : ""; }

/// net type, address type, then an address that may carry "/" and a TTL.
void parseConnection(const std::string& rest, SdpConnection& connection) {
    // A doubled space gives an empty token and shifts the fields; with under three tokens the
    // address is left as it was.
    SdpTokenizer tokenizer(rest, ' ');
    std::string address;
    if (!tokenizer.next(connection.netType) || !tokenizer.next(connection.addrType) ||
        !tokenizer.next(address)) {
        return;
    }
    std::string ttl;
    if (sdpSplit(address, '/', connection.address, ttl) == 2) {
        comn::fromString(ttl, connection.ttl);
    }
}

void parseOrigin(const std::string& rest, SdpOrigin& origin) {
    SdpTokenizer tokenizer(rest, ' ');
    for (std::string* field :
         {&origin.username, &origin.sessionId, &origin.sessionVersion, &origin.connection.netType,
          &origin.connection.addrType, &origin.connection.address}) {
        // A short line stops here, leaving the later origin fields as parse's clear set them.
        if (!tokenizer.next(*field)) {
            return;
        }
    }
}

void parseBandwidth(const std::string& rest, std::string& type, int& bandwidth) {
    std::string value;
    if (sdpSplit(rest, ':', type, value) == 2) {
        comn::fromString(value, bandwidth);
    }
}

void parseKey(const std::string& rest, std::string& method, std::string& key) {
    sdpSplit(rest, ':', method, key);
}

/// name := the text before the first ":", value := the text after it (empty when
/// there is no ":"); false for an empty name.
bool splitAttribute(const std::string& rest, std::string& name, std::string& value) {
    // A flag such as "sendonly" yields an empty value; an empty rest leaves name empty, so the
    // line is dropped.
    sdpSplit(rest, ':', name, value);
    return !name.empty();
}

void writeConnection(std::ostream& out, const SdpConnection& connection) {
    out << connection.netType << ' ' << connection.addrType << ' ' << connection.address;
    // A negative ttl means none, so no "/" is written.
    if (connection.ttl >= 0) {
        out << '/' << connection.ttl;
    }
}

void writeLineIfSet(std::ostream& out, const char* prefix, const std::string& value) {
    if (!value.empty()) {
        out << prefix << value << "\r\n";
    }
}

void writeConnectionLine(std::ostream& out, const SdpConnection& connection) {
    // Presence is judged by the address alone.
    if (!connection.address.empty()) {
        out << "c=";
        writeConnection(out, connection);
        out << "\r\n";
    }
}

void writeBandwidthLine(std::ostream& out, const std::string& type, int bandwidth) {
    if (!type.empty()) {
        out << "b=" << type << ':' << bandwidth << "\r\n";
    }
}

void writeAttributeLines(std::ostream& out, const SdpAttributes& attributes, bool session) {
    for (const auto& entry : attributes) {
        // Only at session level are y and f held back; a media attribute of either name is still
        // written as an a= line.
        if (session && isTrailingLine(entry.first)) {
            continue;
        }
        out << "a=" << entry.first;
        if (!entry.second.empty()) {
            out << ':' << entry.second;
        }
        out << "\r\n";
    }
}

void writeMedia(std::ostream& out, const SdpMedia& media) {
    out << "m=" << media.media << ' ' << media.port << ' ' << media.protocol;
    // payloadTypes comes from the m= line and is kept apart from formats, so each format gets its
    // rtpmap whether or not its number is listed here.
    for (int payloadType : media.payloadTypes) {
        out << ' ' << payloadType;
    }
    out << "\r\n";
    writeConnectionLine(out, media.connection);
    writeBandwidthLine(out, media.bandwidthType, media.bandwidth);
    for (const SdpFormat& format : media.formats) {
        out << "a=rtpmap:" << format.payloadType << ' ' << format.name << '/' << format.clockRate;
        if (!format.parameters.empty()) {
            out << '/' << format.parameters;
        }
        out << "\r\n";
        // Each fmtp follows its own rtpmap, the order parseMediaAttribute relies on when it gives
        // an fmtp to the last format.
        if (!format.fmtp.empty()) {
            out << "a=fmtp:" << format.payloadType << ' ' << format.fmtp << "\r\n";
        }
    }
    writeAttributeLines(out, media.attributes, false);
}

}  // namespace

bool SdpSession::parse(const char* text, int length) {
    // Clearing first means a null or empty text also yields a fresh session and nothing from an
    // earlier parse survives.
    clear();
    if (text == nullptr || length < 1) {
        return true;
    }
    const std::string body(text, static_cast<size_t>(length));
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        size_t stop = end == std::string::npos ? body.size() : end;
        std::string line = body.substr(start, stop - start);
        // One trailing CR is removed, so "v=0\r\n" and "v=0\n" both read "v=0"; a final LF sets
        // start to the size and ends the loop without an empty line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        parseLine(line);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool SdpSession::parse(const std::string& text) {
    // The cap keeps the int length from turning negative; a longer text is read only up to that
    // many bytes.
    return parse(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)));
}

void SdpSession::clear() { *this = SdpSession(); }

void SdpSession::parseLine(const std::string& line) {
    if (line.empty()) {
        return;
    }
    // c=, b=, k= and a= lines go to the latest media once an m= line has been seen, otherwise to
    // the session fields.
    SdpMedia* current = media.empty() ? nullptr : &media.back();
    switch (line[0]) {
        case 'v':
            comn::fromString(valueOf(line), version);
            break;
        case 'o':
            parseOrigin(restOf(line), origin);
            break;
        case 's':
            name = valueOf(line);
            break;
        case 'i':
            info = valueOf(line);
            break;
        case 'u':
            uri = valueOf(line);
            break;
        case 'e':
            email = valueOf(line);
            break;
        case 'p':
            phone = valueOf(line);
            break;
        case 'r':
            repeat = valueOf(line);
            break;
        case 'z':
            zone = valueOf(line);
            break;
        case 'c':
            parseConnection(restOf(line), current ? current->connection : connection);
            break;
        case 'b':
            parseBandwidth(restOf(line), current ? current->bandwidthType : bandwidthType,
                           current ? current->bandwidth : bandwidth);
            break;
        case 'k':
            parseKey(restOf(line), current ? current->keyMethod : keyMethod,
                     current ? current->key : key);
            break;
        case 't': {
            std::string start;
            std::string stop;
            // sdpSplit returns 0 only for an empty rest; for "t=0" start is read and stop stays
            // empty, so stopTime keeps its value.
            if (sdpSplit(restOf(line), ' ', start, stop) != 0) {
                comn::fromString(start, startTime);
                comn::fromString(stop, stopTime);
            }
            break;
        }
        case 'm':
            parseMediaLine(restOf(line));
            break;
        case 'a':
            if (current != nullptr) {
                parseMediaAttribute(*current, restOf(line));
            } else {
                parseSessionAttribute(restOf(line));
            }
            break;
        case 'f':
        case 'y':
            // Stored verbatim after the "=" under the keys "y" and "f", even when the line follows
            // an m= line.
            if (line.size() >= 2 && line[1] == '=') {
                attributes[line.substr(0, 1)] = line.substr(2);
            }
            break;
        default:
            break;
    }
}

void SdpSession::parseSessionAttribute(const std::string& rest) {
    std::string attributeName;
    std::string value;
    if (splitAttribute(rest, attributeName, value)) {
        attributes[attributeName] = value;
    }
}

void SdpSession::parseMediaAttribute(SdpMedia& target, const std::string& rest) {
    std::string attributeName;
    std::string value;
    if (!splitAttribute(rest, attributeName, value)) {
        return;
    }
    if (attributeName == "rtpmap") {
        SdpFormat format;
        format.parseRtpmap(value);
        target.formats.push_back(format);
    } else if (attributeName == "fmtp") {
        // The payload number is not compared: the parameters belong to the format
        // read last, as the offers of the field write them right after it.
        std::string parameters;
        // From "96 key=value" only the text after the first space is kept; an fmtp without a
        // space, or before any rtpmap, is dropped.
        if (!target.formats.empty() && sdpValueAfter(value, ' ', parameters)) {
            target.formats.back().fmtp = parameters;
        }
    } else if (attributeName == "control") {
        target.control = value;
    } else {
        target.attributes[attributeName] = value;
    }
}

void SdpSession::parseMediaLine(const std::string& rest) {
    // The media is added before the line is checked, so even a malformed m= opens a section that
    // the following lines attach to.
    media.emplace_back();
    SdpMedia& added = media.back();
    SdpTokenizer tokenizer(rest, ' ');
    std::string port;
    // With under three tokens the port is still read when present, and no payload types are
    // recorded.
    if (!tokenizer.next(added.media) || !tokenizer.next(port) || !tokenizer.next(added.protocol)) {
        comn::fromString(port, added.port);
        return;
    }
    comn::fromString(port, added.port);
    std::string format;
    while (tokenizer.next(format)) {
        int payloadType = 0;
        // An empty token from a doubled space holds no number and adds payload type 0.
        comn::fromString(format, payloadType);
        added.payloadTypes.push_back(payloadType);
    }
}

int SdpSession::getMediaCount() const { return static_cast<int>(media.size()); }

SdpMedia& SdpSession::getMedia(int index) { return media[static_cast<size_t>(index)]; }

const SdpMedia& SdpSession::getMedia(int index) const { return media[static_cast<size_t>(index)]; }

int SdpSession::findMedia(const std::string& type) const {
    for (size_t i = 0; i < media.size(); ++i) {
        if (media[i].media == type) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int SdpSession::findMedia(const std::string& type, int directions) const {
    for (size_t i = 0; i < media.size(); ++i) {
        if (media[i].media == type &&
            (sdpGetDirection(media[i].attributes) & directions) == directions) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int SdpSession::getMediaDirections(const std::string& type) const {
    int directions = 0;
    for (const SdpMedia& item : media) {
        if (item.media == type) {
            directions |= sdpGetDirection(item.attributes);
        }
    }
    return directions;
}

int SdpSession::getDirection() const { return sdpGetDirection(attributes); }

bool SdpSession::getRange(double& start, double& end) const {
    std::string value;
    if (!attributes.get("range", value)) {
        return false;
    }
    // value is both input and output, which works because the substring is built before it is
    // assigned; without "=" the whole value is split.
    sdpValueAfter(value, '=', value);
    std::string first;
    std::string second;
    // Example: "npt=10-20" gives 10 and 20; "npt=10-" leaves second empty, so end keeps its value.
    sdpSplit(value, '-', first, second);
    comn::fromString(first, start);
    comn::fromString(second, end);
    return true;
}

void SdpSession::print(std::ostream& out) const { out << toString(); }

std::string SdpSession::toString() const {
    // Numbers on the wire never follow the process locale (no digit grouping).
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // v=, o=, s= and t= are always written, even for an empty model; the other session lines
    // depend on their fields.
    out << "v=" << version << "\r\n";
    out << "o=" << origin.username << ' ' << origin.sessionId << ' ' << origin.sessionVersion
        << ' ';
    writeConnection(out, origin.connection);
    out << "\r\n";
    out << "s=" << name << "\r\n";
    writeLineIfSet(out, "i=", info);
    writeLineIfSet(out, "u=", uri);
    writeLineIfSet(out, "e=", email);
    writeLineIfSet(out, "p=", phone);
    writeConnectionLine(out, connection);
    writeBandwidthLine(out, bandwidthType, bandwidth);
    out << "t=" << comn::toPlainText(startTime) << ' ' << comn::toPlainText(stopTime) << "\r\n";
    writeAttributeLines(out, attributes, true);
    for (const SdpMedia& item : media) {
        writeMedia(out, item);
    }
    // Written in the order of kTrailingLines, y= before f=.
    for (const char* lineName : kTrailingLines) {
        std::string value;
        if (attributes.get(lineName, value)) {
            out << lineName << '=' << value << "\r\n";
        }
    }
    return out.str();
}
