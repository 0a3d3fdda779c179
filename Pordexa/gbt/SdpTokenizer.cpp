/*
 * Cursor-based splitting of a text at one separator character, one piece per call.
 */
#include "SdpTokenizer.h"

#include "StringUtil.h"

bool SdpTokenizer::next(std::string& token) {
    if (m_finished) {
        return false;
    }
    // A position equal to the size still yields one empty piece, which is how a trailing separator
    // or an empty text gives an empty last piece.
    if (m_position > m_text.size()) {
        m_finished = true;
        return false;
    }
    size_t at = m_text.find(m_separator, m_position);
    if (at == std::string::npos) {
        token = m_text.substr(m_position);
        m_finished = true;
        return true;
    }
    token = m_text.substr(m_position, at - m_position);
    m_position = at + 1;
    return true;
}

bool SdpTokenizer::nextInt(int& value) {
    std::string token;
    if (!next(token)) {
        return false;
    }
    comn::fromString(token, value);
    return true;
}
