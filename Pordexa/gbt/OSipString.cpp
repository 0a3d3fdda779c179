/*
 * Owns text copies made with oSIP2's allocator. assign always releases first, so every failed or
 * empty assignment leaves the empty holder, and release decides whether to free by m_length alone.
 */
#include "OSipString.h"

// The osip_malloc and osip_free macros expand to malloc and free.
#include <cstdlib>
#include <cstring>

#include <osipparser2/osip_port.h>

namespace sip {

namespace {

// This buffer is never freed, because release frees only when m_length is above 0.
char emptyText[1] = {'\0'};

}  // namespace

OSipString::OSipString() : m_text(emptyText), m_length(0) {}

OSipString::~OSipString() { release(); }

bool OSipString::assign(const char* text, size_t length) {
    release();
    if (text == nullptr || length == 0) {
        return true;
    }
    // One extra byte holds the closing NUL.
    char* copy = static_cast<char*>(osip_malloc(length + 1));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    m_text = copy;
    m_length = length;
    return true;
}

void OSipString::release() {
    if (m_length > 0) {
        osip_free(m_text);
    }
    m_text = emptyText;
    m_length = 0;
}

}  // namespace sip
