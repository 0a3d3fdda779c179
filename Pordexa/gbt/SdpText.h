#pragma once

// Small text helpers of the SDP parser. No state; any thread.

#include <string>

#include "SdpAttributes.h"

/// 0 when text is empty (nothing changed); 1 when c does not occur (head := text,
/// tail unchanged); 2 when it does (head := the text before its first occurrence,
/// tail := the text after it).
int sdpSplit(const std::string& text, char c, std::string& head, std::string& tail);

/// sdpSplit on the text from position from on (0 also when from is past the end).
int sdpSplitFrom(const std::string& text, char c, size_t from, std::string& head,
                 std::string& tail);

/// value := the text after the first c; false, value unchanged, when c does not occur.
bool sdpValueAfter(const std::string& text, char c, std::string& value);
/// The same read as a decimal number (unchanged when it is none); false without c.
bool sdpIntAfter(const std::string& text, char c, int& value);

/// Splits text at pairSeparator and each piece at its first valueSeparator into a
/// name and a value (no separator: the value is empty); out[name] := value, nothing
/// trimmed. Always true.
bool sdpParseParameters(const std::string& text, char pairSeparator, char valueSeparator,
                        SdpAttributes& out);
