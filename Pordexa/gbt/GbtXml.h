#pragma once

// Writing and reading the elements of MANSCDP bodies.
//
// Writers add one complete child element ("<name>value</name>\r\n") to an open
// parent and nothing to a closed one. Numbers are written and read the same way
// whatever the process locale: integers in decimal, doubles as the shortest plain
// decimal text that reads back as the same value (116.397128, never 1.16e+02).
//
// Readers look at the first child element of the given name (exact,
// case-sensitive) of a parsed tinyxml2 document. A missing element leaves the
// field alone and gives false. An element without text (<StartTime/>, or a
// comment where the text would be) reads as the empty text. Text fields are
// filled up to their capacity less one character, then NUL-terminated; the
// template forms take the capacity from the array. Nothing here keeps state but
// the header switch; any thread.

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "GbtRecords.h"
#include "XmlElement.h"

namespace xml {

/// text := the element's own text (empty when it has none or element is null).
/// Always true.
bool getText(const tinyxml2::XMLElement* element, std::string& text);

/// text := the text of parent's child name; false when there is no such child.
bool getChildText(const tinyxml2::XMLElement* parent, const char* name, std::string& text);

/// The whole text of parent's child name into a field of size bytes (at most
/// size - 1 characters, then a NUL); false, field untouched, without the child.
bool copyChildText(const tinyxml2::XMLElement* parent, const char* name, char* field, size_t size);

template <size_t N>
bool copyChildText(const tinyxml2::XMLElement* parent, const char* name, char (&field)[N]) {
    return copyChildText(parent, name, field, N);
}

}  // namespace xml

namespace gbt {

// --- Writing -----------------------------------------------------------------

/// "<name>text</name>\r\n" with the text escaped; null text writes an empty element.
void writeElement(xml::Element& parent, const char* name, const char* text);
/// "<name>value</name>\r\n" in decimal.
void writeElement(xml::Element& parent, const char* name, int32_t value);
void writeElement(xml::Element& parent, const char* name, uint32_t value);
/// "<name>value</name>\r\n": the shortest plain text that reads back as value
/// (an empty element for an infinity or NaN).
void writeElement(xml::Element& parent, const char* name, double value);

/// True when a time element of this time holds a text: the time is above 0 and
/// the process's time zone can express it. A platform refuses a whole message
/// whose time element is empty, so callers leave such items out or fill the time.
bool hasTimeText(int64_t time);

/// Sets the attribute "Num" to count in decimal.
void setNumAttribute(xml::Attributes& attributes, int32_t count);
void setNumAttribute(xml::Attributes& attributes, uint32_t count);

/// Chooses the declaration of every body written afterwards: with encoding
/// "GB2312" (false, the default: the bytes on the wire are GB18030) or plain
/// (true). Lock-free; any thread.
void setPlainXmlHeader(bool plain);
bool isPlainXmlHeader();

/// The declaration line every MANSCDP body starts with (see setPlainXmlHeader).
const char* writeXmlHeader();

/// Writes the command head: CmdType, SN, DeviceID of cmd, in this order. Returns true.
bool writeCmdHead(xml::Element& root, const GBT_Cmd& cmd);

// --- Reading -----------------------------------------------------------------

/// field := the first white-space-delimited word of element's text (empty when
/// there is none). Always true; a null element stores the empty text.
bool readText(const tinyxml2::XMLElement* element, char* field, size_t size);
template <size_t N>
bool readText(const tinyxml2::XMLElement* element, char (&field)[N]) {
    return readText(element, field, N);
}

/// The first word of parent's child name into the field; false without the child.
bool readElementText(const tinyxml2::XMLElement* parent, const char* name, char* field,
                     size_t size);
template <size_t N>
bool readElementText(const tinyxml2::XMLElement* parent, const char* name, char (&field)[N]) {
    return readElementText(parent, name, field, N);
}

/// value := the decimal integer at the start of element's text (white space
/// skipped, an optional sign, digits up to the first other character). Text
/// that holds no number, or one out of range, leaves value alone. Always true.
bool readInt(const tinyxml2::XMLElement* element, int32_t& value);

/// readInt of parent's child name; false without the child.
bool readElementInt(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
/// As readElementInt for 0 to 65535.
bool readElementU16(const tinyxml2::XMLElement* parent, const char* name, uint16_t& value);
/// As readElementInt for a decimal floating-point number.
bool readElementDouble(const tinyxml2::XMLElement* parent, const char* name, double& value);
/// value := gbtTimeParse of the child's text: 0 when the text is empty or
/// names no time. False, value untouched, without the child.
bool readElementTime(const tinyxml2::XMLElement* parent, const char* name, int64_t& value);

/// value := the number the name table keeps for the child's word, or the
/// table's default for an unknown word: Status (1), Online (0), OnOff (0),
/// DutyStatus (0), Result (1), RecordType (255). False without the child.
bool readElementStatus(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
bool readElementOnline(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
bool readElementOnOff(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
bool readElementDutyStatus(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
bool readElementResult(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);
bool readElementRecordType(const tinyxml2::XMLElement* parent, const char* name, int32_t& value);

/// Reads the head of a parsed body into the zeroed cmd: type (from the root's
/// name), cmdType, sn, deviceId and bodyElement (the first element after the
/// head); body and bodyLength are left to the caller. False when the document
/// has no root, the root has no child element, or fewer than two head elements
/// were found.
bool decodeCmdHead(const tinyxml2::XMLDocument& document, GBT_Cmd* cmd);

}  // namespace gbt
