/*
 * Linear search of a media's formats by exact, case-sensitive encoding name.
 */
#include "SdpMedia.h"

int SdpMedia::findFormat(const std::string& name) const {
    for (size_t i = 0; i < formats.size(); ++i) {
        if (formats[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
