#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

/// Copies text into a text field of one of the kit's records: cut to the field's
/// size less one and always NUL-terminated, as the records require.
template <size_t size>
void copyToField(char (&field)[size], const std::string& text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}
