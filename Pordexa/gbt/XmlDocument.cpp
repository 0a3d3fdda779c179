/*
 * Builds the text of an XML body in one string. A constructor picks the opening declaration, then
 * writeRaw and writeEscaped append to it in call order.
 */
#include "XmlDocument.h"

#include "StringUtil.h"

namespace xml {

namespace {

constexpr char kPlainDeclaration[] = "<?xml version=\"1.0\"?>\r\n";
constexpr char kUtf8Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Modes other than 1 and 2, zero and negatives included, start the text empty.
const char* headerOfMode(int mode) {
    switch (mode) {
        case 1:
            return kPlainDeclaration;
        case 2:
            return kUtf8Declaration;
        default:
            return "";
    }
}

}  // namespace

Document::Document(const char* header) : m_text(header != nullptr ? header : "") {}

Document::Document(const std::string& header) : m_text(header) {}

Document::Document(int mode) : m_text(headerOfMode(mode)) {}

void Document::writeRaw(std::string_view markup) { m_text.append(markup); }

void Document::writeEscaped(std::string_view text) { comn::appendXmlEscaped(m_text, text); }

}  // namespace xml
