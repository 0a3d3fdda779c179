#pragma once

#include <tinyxml2.h>

#include <string>

// Reading SOAP answers by local element names. Cameras choose their own namespace
// prefixes (tt:, ns2:, none at all), so elements are matched by the part of their
// name after the prefix. Stateless; any thread.
namespace onvif {

/// The part of the element's name after its prefix ("tt:Uri" gives "Uri"); "" for null.
const char* localName(const tinyxml2::XMLElement* element);

/// The first child element of parent with that local name; null when there is
/// none or parent is null.
const tinyxml2::XMLElement* findChild(const tinyxml2::XMLNode* parent, const char* name);

/// The first element below from, in document order, with that local name; null
/// when there is none or from is null.
const tinyxml2::XMLElement* findDescendant(const tinyxml2::XMLNode* from, const char* name);

/// The element's text without leading and trailing white space; "" for null or no text.
std::string trimmedText(const tinyxml2::XMLElement* element);

}  // namespace onvif
