/*
 * Reads MANSCDP element values out of parsed tinyxml2 documents and writes them through
 * xml::Element and its document. The writers emit the opening tag, the value and the closing tag
 * as raw pieces, and only string values are escaped. The readers find the first child with a given
 * name and take its text, or empty text. They then cut it into a fixed field, parse a leading
 * number or a time, or map its first word through a name table that has a default. decodeCmdHead
 * walks the root's children once to fill the command head. The only shared state is the atomic
 * header switch.
 */
#include "GbtXml.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "GbtCodes.h"
#include "GbtNames.h"
#include "StringUtil.h"

namespace {

constexpr char kPlainHeader[] = "<?xml version=\"1.0\"?>\r\n";
// The SIP agent sends every body as GB18030; platforms and devices in the field
// name that GB2312 (GB18030 is its superset), and a body without an encoding would
// be read as UTF-8.
constexpr char kGb2312Header[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// Defaults to false, so bodies carry the GB2312 declaration until setPlainXmlHeader(true) is
// called.
std::atomic<bool> plainXmlHeader{false};

/// The element's text; empty where tinyxml2 has none (an empty element, or a
/// first child that is not text).
std::string_view textOf(const tinyxml2::XMLElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? std::string_view(text) : std::string_view();
}

/// Copies at most size - 1 characters of text into the field, then a NUL.
void copyCut(std::string_view text, char* field, size_t size) {
    // A null field or a size of 0 is left untouched, because there is no room even for the NUL.
    if (field == nullptr || size == 0) {
        return;
    }
    // With size 5, "abcdefg" becomes "abcd" followed by a NUL.
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    if (length > 0) {
        std::memcpy(field, text.data(), length);
    }
    field[length] = '\0';
}

const tinyxml2::XMLElement* childOf(const tinyxml2::XMLElement* parent, const char* name) {
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

template <typename Number>
bool readChildNumber(const tinyxml2::XMLElement* parent, const char* name, Number& value) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    // Returns true as soon as the child exists, whatever readLeadingNumber makes of its text.
    comn::readLeadingNumber(textOf(child), value);
    return true;
}

template <size_t N>
std::string_view formatInteger(char (&buffer)[N], long long value) {
    // The result's error code is not checked, so the buffer has to fit the value. The callers pass
    // 32-bit values of at most 11 characters ("-2147483648"), and 16 bytes hold them. to_chars
    // writes no NUL, so the view ends at result.ptr.
    auto result = std::to_chars(buffer, buffer + N, value);
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

void writeValue(xml::Element& parent, const char* name, std::string_view text, bool escape) {
    // Writing nothing to a closed parent keeps its document's tag structure intact.
    if (!parent.isOpen()) {
        return;
    }
    xml::Document& document = parent.document();
    document.writeRaw("<");
    document.writeRaw(name);
    document.writeRaw(">");
    // Numbers hold only digits, a sign or a point, so only caller text needs escaping.
    if (escape) {
        document.writeEscaped(text);
    } else {
        document.writeRaw(text);
    }
    document.writeRaw("</");
    document.writeRaw(name);
    document.writeRaw(">\r\n");
}

using TypeOfName = int (*)(const char*, int);

bool readChildName(const tinyxml2::XMLElement* parent, const char* name, TypeOfName typeOf,
                   int defaultType, int32_t& value) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    // The word is copied into a std::string because a view from firstWord need not be
    // NUL-terminated, and typeOf expects a C string.
    std::string word(comn::firstWord(textOf(child)));
    value = typeOf(word.c_str(), defaultType);
    return true;
}

}  // namespace

namespace xml {

bool getText(const tinyxml2::XMLElement* element, std::string& text) {
    // A null element or one without text gives the empty string, and the result is still true.
    text.assign(textOf(element));
    return true;
}

bool getChildText(const tinyxml2::XMLElement* parent, const char* name, std::string& text) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    return getText(child, text);
}

bool copyChildText(const tinyxml2::XMLElement* parent, const char* name, char* field, size_t size) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    copyCut(textOf(child), field, size);
    return true;
}

}  // namespace xml

namespace gbt {

void writeElement(xml::Element& parent, const char* name, const char* text) {
    writeValue(parent, name, text != nullptr ? std::string_view(text) : std::string_view(), true);
}

void writeElement(xml::Element& parent, const char* name, int32_t value) {
    char buffer[16];
    writeValue(parent, name, formatInteger(buffer, value), false);
}

void writeElement(xml::Element& parent, const char* name, uint32_t value) {
    char buffer[16];
    writeValue(parent, name, formatInteger(buffer, value), false);
}

void writeElement(xml::Element& parent, const char* name, double value) {
    writeValue(parent, name, comn::toPlainText(value), false);
}

bool hasTimeText(int64_t time) {
    char text[64];
    // 64 bytes hold a full time text. A time of 0 or less, or one the local time zone cannot
    // express, writes nothing and so gives false.
    return gbtTimeFormatValid(time, text, sizeof(text)) > 0;
}

void setNumAttribute(xml::Attributes& attributes, int32_t count) {
    char buffer[16];
    attributes["Num"] = std::string(formatInteger(buffer, count));
}

void setNumAttribute(xml::Attributes& attributes, uint32_t count) {
    char buffer[16];
    attributes["Num"] = std::string(formatInteger(buffer, count));
}

void setPlainXmlHeader(bool plain) { plainXmlHeader.store(plain); }

bool isPlainXmlHeader() { return plainXmlHeader.load(); }

// Returns one of two static strings, which stay valid for the life of the process.
const char* writeXmlHeader() { return isPlainXmlHeader() ? kPlainHeader : kGb2312Header; }

bool writeCmdHead(xml::Element& root, const GBT_Cmd& cmd) {
    // The head elements are written in this fixed order: CmdType, SN, DeviceID.
    writeElement(root, "CmdType", cmd.cmdType);
    writeElement(root, "SN", cmd.sn);
    writeElement(root, "DeviceID", cmd.deviceId);
    return true;
}

bool readText(const tinyxml2::XMLElement* element, char* field, size_t size) {
    // Only the first word is kept: "  Catalog extra" gives "Catalog".
    copyCut(comn::firstWord(textOf(element)), field, size);
    return true;
}

bool readElementText(const tinyxml2::XMLElement* parent, const char* name, char* field,
                     size_t size) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    return readText(child, field, size);
}

bool readInt(const tinyxml2::XMLElement* element, int32_t& value) {
    comn::readLeadingNumber(textOf(element), value);
    return true;
}

bool readElementInt(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildNumber(parent, name, value);
}

bool readElementU16(const tinyxml2::XMLElement* parent, const char* name, uint16_t& value) {
    return readChildNumber(parent, name, value);
}

bool readElementDouble(const tinyxml2::XMLElement* parent, const char* name, double& value) {
    return readChildNumber(parent, name, value);
}

bool readElementTime(const tinyxml2::XMLElement* parent, const char* name, int64_t& value) {
    const tinyxml2::XMLElement* child = childOf(parent, name);
    if (child == nullptr) {
        return false;
    }
    std::string_view text = textOf(child);
    // Empty text may have a null data(). gbtTimeParse's reader handles a null text and returns 0,
    // so an empty element stores 0.
    value = gbtTimeParse(text.data(), static_cast<int>(text.size()));
    return true;
}

bool readElementStatus(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    // An unknown status word gives 1; the defaults passed here and below are those of the name
    // tables.
    return readChildName(parent, name, gbtTypeGetStatus, 1, value);
}

bool readElementOnline(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildName(parent, name, gbtTypeGetOnline, 0, value);
}

bool readElementOnOff(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildName(parent, name, gbtTypeGetOnOff, 0, value);
}

bool readElementDutyStatus(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildName(parent, name, gbtTypeGetDutyStatus, 0, value);
}

bool readElementResult(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildName(parent, name, gbtTypeGetResult, 1, value);
}

bool readElementRecordType(const tinyxml2::XMLElement* parent, const char* name, int32_t& value) {
    return readChildName(parent, name, gbtTypeGetRecordType, 255, value);
}

bool decodeCmdHead(const tinyxml2::XMLDocument& document, GBT_Cmd* cmd) {
    if (cmd == nullptr) {
        return false;
    }
    // The XML declaration is not an element, so the first child element is the root.
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        cmd->type = 0;
        return false;
    }
    // The root element's name, not its text, decides cmd->type, and 0 is the fallback for an
    // unknown name.
    cmd->type = gbtTypeGetCommandType(root->Value(), 0);
    const tinyxml2::XMLElement* child = root->FirstChildElement();
    if (child == nullptr) {
        return false;
    }
    // Counts head elements as they are met. A repeated CmdType, SN or DeviceID counts each time it
    // appears.
    int headCount = 0;
    for (; child != nullptr; child = child->NextSiblingElement()) {
        std::string_view name(child->Value());
        if (name == "CmdType") {
            readText(child, cmd->cmdType);
            ++headCount;
        } else if (name == "SN") {
            readInt(child, cmd->sn);
            ++headCount;
        } else if (name == "DeviceID") {
            readText(child, cmd->deviceId);
            ++headCount;
        } else {
            // Every non-head element overwrites bodyElement. The loop stops only at the first one
            // that comes after at least three head elements. CmdType, SN, X, DeviceID, Y leaves
            // "Y", while Item, CmdType, SN, DeviceID leaves "Item".
            copyCut(name, cmd->bodyElement, sizeof(cmd->bodyElement));
            if (headCount >= 3) {
                break;
            }
        }
    }
    // Two head elements are enough: CmdType and SN without DeviceID still give true.
    return headCount >= 2;
}

}  // namespace gbt
