/*
 * Matches elements by the part of their name after the last colon, so the prefixes a camera
 * chooses do not matter. Every helper accepts null and returns an empty or null result, which lets
 * callers chain lookups without checking each step.
 */
#include "OnvifXml.h"

#include <cstring>

#include "StringUtil.h"

namespace onvif {

const char* localName(const tinyxml2::XMLElement* element) {
    if (element == nullptr) {
        return "";
    }
    const char* name = element->Name();
    // strrchr takes the last colon, so only the text after it is compared.
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

const tinyxml2::XMLElement* findChild(const tinyxml2::XMLNode* parent, const char* name) {
    if (parent == nullptr) {
        return nullptr;
    }
    // Only direct children are searched, not grandchildren.
    for (const tinyxml2::XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (std::strcmp(localName(child), name) == 0) {
            return child;
        }
    }
    return nullptr;
}

const tinyxml2::XMLElement* findDescendant(const tinyxml2::XMLNode* from, const char* name) {
    if (from == nullptr) {
        return nullptr;
    }
    // The parser limits the nesting depth, so the recursion is bounded.
    for (const tinyxml2::XMLElement* child = from->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (std::strcmp(localName(child), name) == 0) {
            return child;
        }
        if (const tinyxml2::XMLElement* found = findDescendant(child, name)) {
            return found;
        }
    }
    return nullptr;
}

std::string trimmedText(const tinyxml2::XMLElement* element) {
    // tinyxml2's GetText is null when the element is empty or its first child is not text.
    const char* text = element != nullptr ? element->GetText() : nullptr;
    if (text == nullptr) {
        return std::string();
    }
    // The view trims without copying; one string is made only at the end.
    std::string_view view(text);
    while (!view.empty() && comn::isSpace(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && comn::isSpace(view.back())) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

}  // namespace onvif
