#pragma once

#include <map>
#include <string>
#include <string_view>

namespace xml {

/// Attributes of an element, written in the map's (byte-wise) order of names.
using Attributes = std::map<std::string, std::string>;

/// The text of one MANSCDP body, written front to back: a header line first, then
/// whatever the elements on it write. Values are escaped on the way in, so any
/// record text gives well-formed XML. A local object of one encoding call: one
/// thread, no lock.
class Document {
public:
    /// Starts the text with header (null writes nothing).
    explicit Document(const char* header);
    /// Starts the text with header.
    explicit Document(const std::string& header);
    /// Mode 1: the plain declaration; 2: the declaration with encoding "utf-8";
    /// any other mode: no header.
    explicit Document(int mode);
    virtual ~Document() = default;

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// The text written so far.
    std::string str() const { return m_text; }

    /// Appends markup as it is (names, tags, line ends).
    void writeRaw(std::string_view markup);
    /// Appends character data with "&", "<", ">" and '"' replaced by their entities.
    void writeEscaped(std::string_view text);

private:
    std::string m_text;
};

}  // namespace xml
