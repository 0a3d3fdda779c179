#include "LogWriter.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool debuggerStreamIsApart() {
    struct stat output {};
    struct stat error {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &error) != 0) {
        return true;
    }
    return output.st_dev != error.st_dev || output.st_ino != error.st_ino;
}

void formatTimeText(char* out, size_t size, const struct tm& time, int milliseconds,
                    bool withDate) {
    if (withDate) {
        std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.tm_year + 1900,
                      time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
                      milliseconds);
    } else {
        std::snprintf(out, size, "%02d:%02d:%02d.%03d", time.tm_hour, time.tm_min, time.tm_sec,
                      milliseconds);
    }
}

void writeDebugger(int level, const char* text, int /*length*/, int format) {
    if (!debuggerStreamIsApart()) {
        return;
    }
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
