/*
 * Delivers finished log messages to output functions. LogWriter forwards to a stored function, and
 * writeConsole and writeDebugger are such functions for standard output and standard error. When
 * format has a prefix flag, prefixTime takes the clock text from CLog and prefixedLines puts the
 * time, level name and "|" before every line of the message. writeDebugger first checks whether
 * standard error is the same file as standard output, and writes nothing when it is.
 */
#include "LogWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    // Bit flags of format: with both flags set, the date-and-time prefix wins.
    if ((format & kDateTimePrefix) != 0) {
        return CLog::dateTimeString();
    }
    if ((format & kTimePrefix) != 0) {
        return CLog::timeString();
    }
    return nullptr;
}

std::string prefixedLines(const char* time, int level, const char* text) {
    const std::string prefix = std::string(time) + ' ' + CLog::getLevelName(level) + " | ";
    const char* const end = text + std::strlen(text);
    std::string lines;
    // One prefix for each line break plus one for the last line: "a\nb" reserves 3 bytes plus two
    // prefixes.
    lines.reserve(static_cast<size_t>(end - text) +
                  prefix.size() * static_cast<size_t>(std::count(text, end, '\n') + 1));
    const char* line = text;
    // The loop runs at least once, so an empty message still gets one prefix.
    do {
        const char* lineEnd = std::find(line, end, '\n');
        const char* next = lineEnd == end ? end : lineEnd + 1;
        lines += prefix;
        lines.append(line, next);
        line = next;
    } while (line != end);
    return lines;
}

void writeConsole(int level, const char* text, int /*length*/, int format) {
    const char* time = prefixTime(format);
    if (time != nullptr) {
        const std::string lines = prefixedLines(time, level, text);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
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
    // Device and inode together identify the open file; equal pairs mean both streams lead to the
    // same file, terminal or pipe.
    return output.st_dev != error.st_dev || output.st_ino != error.st_ino;
}

void formatTimeText(char* out, size_t size, const struct tm& time, int milliseconds,
                    bool withDate) {
    if (withDate) {
        // tm counts years from 1900 and months from 0, hence the offsets.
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
    // Standard error is unbuffered: one write of the whole text keeps it in one piece.
    const std::string lines = prefixedLines(time, level, text);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
}

}  // namespace detail
