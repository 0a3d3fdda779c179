/*
 * Cuts the text at the separator with memchr, moving the start pointer and the remaining size past
 * each token it hands out.
 */
#include "CharTokenizer.h"

#include <cstring>

namespace comn {

bool CharTokenizer::next(StrSlice& token) {
    if (m_size == 0) {
        return false;
    }
    const void* hit = std::memchr(m_data, m_separator, m_size);
    if (hit == nullptr) {
        token.set(m_data, m_size);
        m_data += m_size;
        m_size = 0;
        return true;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(hit) - m_data);
    token.set(m_data, length);
    // Steps over the separator too, so "a," leaves size 0 and gives no trailing empty token.
    m_data += length + 1;
    m_size -= length + 1;
    return true;
}

}  // namespace comn
