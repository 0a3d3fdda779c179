// The slash-separated number lists of the ConfigDownload option texts.

#include <string>
#include <string_view>

#include "FeatureText.h"
#include "GbtFeature.h"

extern "C" {

// Stores the numbers of the text's slots in order and returns how many it stored; 0 for empty
// text, null values or maxCount below 1.
int gbtParamOptParse(const char* text, int length, int* values, int maxCount) {
    std::string_view line = gbt::boundedText(text, length);
    if (line.empty() || values == nullptr || maxCount < 1) {
        return 0;
    }
    gbt::SlotReader reader(line);
    std::string_view part;
    int stored = 0;
    // Slots beyond maxCount are not read.
    while (stored < maxCount && reader.next(part)) {
        values[stored++] = gbt::readNumber(part, true);
    }
    return stored;
}

int gbtParamOptToString(const int* values, int count, char* text, int size) {
    std::string line;
    for (int i = 0; values != nullptr && i < count; ++i) {
        if (i > 0) {
            line += '/';
        }
        gbt::appendNumber(line, values[i]);
    }
    // Returns the length of the whole joined text, whatever copyCut kept in text, so the caller
    // can compare it with size.
    gbt::copyCut(line, text, size);
    return static_cast<int>(line.size());
}

int gbtParamOptToString1(int value, char* text, int size) {
    // A single value is written as its number alone, with no slash.
    return gbtParamOptToString(&value, 1, text, size);
}

}  // extern "C"
