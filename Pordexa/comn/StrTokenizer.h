#pragma once

#include <cstddef>

#include "StrSlice.h"

namespace comn {

/// Cuts a text into fields at a separator string without copying either. The text
/// and the separator must outlive the tokenizer and its tokens. A plain value with
/// no lock.
///
/// "a\r\n\r\nb" at "\r\n" gives a, an empty token and b; a text ending in the
/// separator gives no empty last token; an empty text gives no token. A null or
/// empty separator never occurs: the whole text is one token.
class StrTokenizer {
public:
    /// Tokens of the size characters at data, cut at the NUL-terminated separator.
    StrTokenizer(const char* data, size_t size, const char* separator);

    /// token := the characters up to the next separator, and move past it; the whole
    /// rest when no separator is left. False (token untouched) when nothing is left.
    bool next(StrSlice& token);

private:
    const char* m_data;
    size_t m_size;
    const char* m_separator;
    size_t m_separatorLength;
};

}  // namespace comn
