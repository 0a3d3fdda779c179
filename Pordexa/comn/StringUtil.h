#pragma once

#include <string>
#include <vector>

namespace comn {

/// The text that printf would produce for format and the arguments, whatever its
/// length; empty when format is null or the C library reports an encoding error.
/// No state; any thread.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Cut text at the first separator: head := the text before it, tail := the text
/// after it, true. Without one: head := the whole text, tail := empty, false.
/// head or tail may be text itself.
bool splitString(const std::string& text, char separator, std::string& head, std::string& tail);

/// Appends to parts (not cleared) the pieces of text between separators and
/// returns how many it appended: "A//B" gives "A", "", "B"; a leading separator
/// gives an empty first piece, a trailing one no empty last piece; an empty
/// text gives none.
int splitAll(const std::string& text, char separator, std::vector<std::string>& parts);

}  // namespace comn
