#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CLog.h"

/// Collects every line the process log writes while the object lives, so that a
/// test can look for what must never be logged. One at a time.
class LogCapture {
public:
    LogCapture() {
        text().clear();
        levelled().clear();
        CLog::setOutputFunction(&record);
    }
    ~LogCapture() { CLog::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& lines() const { return text(); }
    /// How many messages of level (CLog's 1 debug to 5 fatal) equal line exactly.
    int countAt(int level, const std::string& line) const {
        int count = 0;
        for (const auto& message : levelled()) {
            count += message.first == level && message.second == line ? 1 : 0;
        }
        return count;
    }

private:
    static std::string& text() {
        static std::string collected;
        return collected;
    }
    static std::vector<std::pair<int, std::string>>& levelled() {
        static std::vector<std::pair<int, std::string>> collected;
        return collected;
    }
    static void record(int level, const char* line, int length, int) {
        text().append(line, static_cast<size_t>(length));
        levelled().emplace_back(level, std::string(line, static_cast<size_t>(length)));
    }
};
