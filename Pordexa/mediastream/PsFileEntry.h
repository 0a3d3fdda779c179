#pragma once

#include <cstdint>

namespace av {

/// One PS record file of a playback list: a plain record, zero-filled and then
/// filled from the application's record description. Times are seconds on the
/// clock of the requested begin and end (seconds since 1970).
struct PsFileEntry {
    static constexpr int kPathSize = 260;

    int64_t startTime;
    int64_t endTime;
    char path[kPathSize];  ///< NUL-terminated
    int32_t duration;      ///< seconds; 0 when not given

    /// Stores the path; false, and the path left empty, when it is null or does not
    /// fit with its NUL (a path is never cut to another file's name).
    static bool setPath(PsFileEntry& entry, const char* text);
    /// Whether the path field holds its NUL (a record filled elsewhere may not).
    static bool hasValidPath(const PsFileEntry& entry);
};

}  // namespace av
