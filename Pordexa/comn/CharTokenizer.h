#pragma once

#include <cstddef>

#include "StrSlice.h"

namespace comn {

/// Cuts a text into fields at one separator character without copying it. The text
/// must outlive the tokenizer and its tokens. A plain value with no lock.
///
/// "a,,b" gives a, an empty token and b; "a," gives only a; an empty text gives
/// no token.
class CharTokenizer {
public:
    /// Tokens of the size characters at data, cut at separator.
    CharTokenizer(const char* data, size_t size, char separator)
        : m_data(data), m_size(data == nullptr ? 0 : size), m_separator(separator) {}

    /// token := the characters up to the next separator, and move past it; the whole
    /// rest when no separator is left. False (token untouched) when nothing is left.
    bool next(StrSlice& token);

private:
    const char* m_data;
    size_t m_size;
    char m_separator;
};

}  // namespace comn
