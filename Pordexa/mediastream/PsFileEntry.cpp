/*
 * Stores and checks the NUL-terminated path of a playback record.
 */
#include "PsFileEntry.h"

#include <cstring>

namespace av {

bool PsFileEntry::setPath(PsFileEntry& entry, const char* text) {
    // A null text counts as too long; 259 characters fit, 260 do not.
    const size_t length = text == nullptr ? kPathSize : strnlen(text, kPathSize);
    if (length >= static_cast<size_t>(kPathSize)) {
        entry.path[0] = '\0';
        return false;
    }
    std::memcpy(entry.path, text, length);
    entry.path[length] = '\0';
    return true;
}

bool PsFileEntry::hasValidPath(const PsFileEntry& entry) {
    return strnlen(entry.path, kPathSize) < static_cast<size_t>(kPathSize);
}

}  // namespace av
