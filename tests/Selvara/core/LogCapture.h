#pragma once

#include <string>

#include "CLog.h"

/// Collects every line the process log writes while the object lives, so that a
/// test can look for what must never be logged. One at a time.
class LogCapture {
public:
    LogCapture() {
        text().clear();
        CLog::setOutputFunction(&record);
    }
    ~LogCapture() { CLog::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& lines() const { return text(); }

private:
    static std::string& text() {
        static std::string collected;
        return collected;
    }
    static void record(int, const char* line, int length, int) {
        text().append(line, static_cast<size_t>(length));
    }
};
