/*
 * Splits a byte range into tokens at each occurrence of a separator text, consuming the range from
 * the front with findBytes. Example with ",": "a,,b," gives "a", "", "b" and then stops, since
 * nothing is left after the final separator.
 */
#include "StrTokenizer.h"

#include <cstring>

namespace comn {

StrTokenizer::StrTokenizer(const char* data, size_t size, const char* separator)
    : m_data(data),
      m_size(data == nullptr ? 0 : size),
      m_separator(separator),
      m_separatorLength(separator == nullptr ? 0 : std::strlen(separator)) {}

bool StrTokenizer::next(StrSlice& token) {
    if (m_size == 0) {
        return false;
    }
    // With a null or empty separator the whole remainder is one token.
    const int hit =
        m_separatorLength == 0 ? -1 : findBytes(m_data, m_size, m_separator, m_separatorLength);
    if (hit < 0) {
        token.set(m_data, m_size);
        m_data += m_size;
        m_size = 0;
        return true;
    }
    const size_t length = static_cast<size_t>(hit);
    token.set(m_data, length);
    // The separator is consumed along with the token.
    m_data += length + m_separatorLength;
    m_size -= length + m_separatorLength;
    return true;
}

}  // namespace comn
