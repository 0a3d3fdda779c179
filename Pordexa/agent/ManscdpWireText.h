#pragma once

// MANSCDP bodies between the kit's UTF-8 and the wire. Platforms in the field write
// and read GB2312/GBK and decode a body as GB2312 unless told otherwise, so the SIP
// agent sends GB18030 (GBK's superset: no character is lost) and reads what the body
// declares. This is the only place where the kit's text changes its encoding.
// No state, no lock; any thread.

#include <cstddef>
#include <string>

namespace gbt {

/// The body as it goes on the wire: the UTF-8 text converted to GB18030, the XML
/// declaration kept as it is. Text that is not valid UTF-8 goes unchanged.
std::string toWireText(const char* text, size_t length);

/// A received body as UTF-8: converted from GB18030 when its XML declaration names
/// GB2312, GBK or GB18030 (in any letter case); otherwise kept when it is valid UTF-8
/// and read as GB18030 when it is not. Bytes that are no GB18030 become U+FFFD.
std::string fromWireText(const char* body, size_t length);

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
/// beyond U+10FFFF).
bool isValidUtf8(const char* text, size_t length);

}  // namespace gbt
