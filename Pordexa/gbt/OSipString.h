#pragma once

#include <cstddef>

namespace sip {

/// A text held in memory of oSIP2's allocator: the empty holder points at one shared
/// empty text; a holder with a length above 0 owns its copy (the characters and a
/// NUL), allocated with osip_malloc and freed with osip_free. It cannot be copied, so
/// one text is never freed twice. A plain value with no lock: one thread uses it.
class OSipString {
public:
    /// The empty holder.
    OSipString();
    /// Frees an owned text.
    ~OSipString();

    OSipString(const OSipString&) = delete;
    OSipString& operator=(const OSipString&) = delete;

    /// The NUL-terminated text; never null ("" for the empty holder).
    const char* c_str() const { return m_text; }
    /// Number of characters, without the NUL.
    size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

    /// Release the current text, then own a copy of the length characters at text.
    /// A null text or a length of 0 leaves the empty holder. False (empty holder)
    /// when the allocation fails.
    bool assign(const char* text, size_t length);

    /// Free an owned text and become the empty holder.
    void release();

private:
    char* m_text;
    size_t m_length;
};

}  // namespace sip
