#pragma once

#include <string>

/// Walks the pieces of a text between separators, in order. Two separators in a
/// row give an empty piece; a text that ends with a separator gives an empty last
/// piece. A plain value; one thread at a time.
class SdpTokenizer {
public:
    SdpTokenizer(const std::string& text, char separator, size_t position = 0)
        : m_text(text), m_separator(separator), m_position(position) {}

    /// token := the next piece; false once every piece was taken.
    bool next(std::string& token);
    /// next, and the piece read as a decimal number into value (unchanged when the
    /// piece holds none); false once every piece was taken.
    bool nextInt(int& value);

private:
    std::string m_text;
    char m_separator;
    size_t m_position;
    bool m_finished = false;
};
