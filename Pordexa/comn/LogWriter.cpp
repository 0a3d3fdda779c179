#include "LogWriter.h"

#include <cstdio>

#include "FormattedText.h"

namespace detail {

namespace {
constexpr int kDateTimePrefix = 1;
constexpr int kTimePrefix = 2;
}  // namespace

LogWriter::LogWriter(CLog::OutputFunction function) : function_(function) {}

void LogWriter::write(int level, const char* text, int length, int format) {
    if (function_ != nullptr) {
        function_(level, text, length, format);
    }
}

const char* prefixTime(int format) {
    if ((format & kDateTimePrefix) != 0) {
        return CLog::dateTimeString();
    }
    if ((format & kTimePrefix) != 0) {
        return CLog::timeString();
    }
    return nullptr;
}

void writeConsole(int level, const char* text, int /*length*/, int format) {
    const char* time = prefixTime(format);
    if (time != nullptr) {
        std::fprintf(stdout, "%s %s | %s", time, CLog::getLevelName(level), text);
    } else {
        std::fputs(text, stdout);
    }
    std::fflush(stdout);
}

void writeDebugger(int level, const char* text, int /*length*/, int format) {
    const char* time = prefixTime(format);
    if (time == nullptr) {
        std::fputs(text, stderr);
        return;
    }
    FormattedText line;
    if (line.print("%s %s | %s", time, CLog::getLevelName(level), text)) {
        std::fputs(line.text(), stderr);
    }
}

}  // namespace detail
