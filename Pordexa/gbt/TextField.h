#pragma once

#include <cstddef>
#include <cstring>

#include "GbtRecords.h"

namespace gbt {

/// field := at most maxChars characters of text (never more than the field holds
/// less its NUL), always NUL-terminated; null gives "". Any thread.
template <size_t N>
void copyText(char (&field)[N], const char* text, size_t maxChars = N - 1) {
    const size_t limit = maxChars < N - 1 ? maxChars : N - 1;
    const size_t length = text == nullptr ? 0 : strnlen(text, limit);
    if (length > 0) {
        std::memmove(field, text, length);
    }
    field[length] = '\0';
}

/// A text field the application filled may lack its NUL; the last byte is its end.
template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

/// Every text field of a record the application filled ends within its field, so
/// no reader runs past it. Any thread.
void terminateTexts(GBT_CatalogItem& item);
void terminateTexts(GBT_DeviceInfo& info);
void terminateTexts(GBT_DeviceStatus& status);
void terminateTexts(GBT_MobilePosition& position);
void terminateTexts(GBT_Alarm& alarm);
void terminateTexts(GBT_BasicParam& param);
void terminateTexts(GBT_VideoParamOpt& opt);
void terminateTexts(GBT_VideoParamConfig& config);
void terminateTexts(GBT_AudioParamOpt& opt);
void terminateTexts(GBT_AudioParamConfig& config);
void terminateTexts(GBT_RecordItem& item);
void terminateTexts(GBT_PresetItem& item);

}  // namespace gbt
