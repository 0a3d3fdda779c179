/*
 * Writes one element onto a Document. The constructor emits the opening tag with any attributes,
 * and close, called directly or by the destructor, emits the matching closing tag once.
 */
#include "XmlElement.h"

namespace xml {

Element::Element(Document& document, const char* name)
    : m_document(document), m_name(name != nullptr ? name : "") {
    m_document.writeRaw("<");
    m_document.writeRaw(m_name);
    m_document.writeRaw(">\r\n");
}

Element::Element(Document& document, const char* name, const Attributes& attributes)
    : m_document(document), m_name(name != nullptr ? name : "") {
    m_document.writeRaw("<");
    m_document.writeRaw(m_name);
    // Attribute names go out raw and only the values are escaped, so names must already be valid
    // XML.
    for (const auto& [attribute, value] : attributes) {
        m_document.writeRaw(" ");
        m_document.writeRaw(attribute);
        m_document.writeRaw("=\"");
        m_document.writeEscaped(value);
        m_document.writeRaw("\"");
    }
    m_document.writeRaw(">\r\n");
}

Element::~Element() { close(); }

void Element::close() {
    if (m_closed) {
        return;
    }
    m_document.writeRaw("</");
    m_document.writeRaw(m_name);
    m_document.writeRaw(">\r\n");
    m_closed = true;
}

}  // namespace xml
