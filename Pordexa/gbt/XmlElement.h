#pragma once

#include <string>

#include "XmlDocument.h"

namespace xml {

/// One element written on a Document: the constructor writes its opening tag on a
/// line of its own, children follow line by line (gbt::writeElement or nested
/// Elements), and close (or the destructor) writes the closing tag. A scope object
/// on the stack of one encoder; the document must outlive it. One thread, no lock.
class Element {
public:
    /// Writes "<name>\r\n".
    Element(Document& document, const char* name);
    /// Writes "<name a=\"v\" b=\"w\">\r\n" with the attributes in map order,
    /// their values escaped.
    Element(Document& document, const char* name, const Attributes& attributes);
    /// close().
    ~Element();

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    /// Writes "</name>\r\n" the first time; later calls do nothing.
    void close();
    /// Not closed yet: children may still be written.
    bool isOpen() const { return !m_closed; }
    /// The document the element writes on.
    Document& document() { return m_document; }

private:
    Document& m_document;
    std::string m_name;
    bool m_closed = false;
};

}  // namespace xml
