#pragma once

// Small text helpers of the f= and option-list writers and readers. They use
// no standard container, so the library instantiates (and exports) no template
// of the standard library for them.

#include <string>
#include <string_view>

namespace gbt {

/// Copies text into a caller's buffer of `size` bytes: all of it when it is
/// shorter than size, else its first size - 1 characters, then a NUL. Writes
/// nothing when buffer is null or size < 1. Returns whether it wrote.
bool copyCut(std::string_view text, char* buffer, int size);

/// The first `length` characters of text, ending early at a NUL; empty for a
/// null text or a length below 1.
std::string_view boundedText(const char* text, int length);

/// Walks the parts of a text between '/' characters, in order: one part for a
/// text without '/', an empty part for each empty slot.
class SlotReader {
public:
    explicit SlotReader(std::string_view text) : rest_(text) {}

    /// The next part; false when every part was taken.
    bool next(std::string_view& part);

private:
    std::string_view rest_;
    bool done_ = false;
};

/// The decimal number at the start of a part, with an optional '-' when
/// `allowSign`; 0 when the part starts with no digit or the number overflows.
int readNumber(std::string_view part, bool allowSign);

/// Appends value in decimal (no grouping, whatever the locale).
void appendNumber(std::string& text, int value);

}  // namespace gbt
