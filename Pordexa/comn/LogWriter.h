#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "CLog.h"

namespace detail {

/// A log writer around a plain output function (console, debugger, or the
/// host's function). Called under the log's lock.
class LogWriter : public CLog::Writer {
public:
    explicit LogWriter(CLog::OutputFunction function);
    /// Calls the function when there is one.
    void write(int level, const char* text, int length, int format) override;

private:
    CLog::OutputFunction function_;
};

/// Writes the message, or with a prefix flag its prefixed lines, to standard
/// output and flushes it, so that a pipe gets each line at once. The message is
/// never used as a format.
void writeConsole(int level, const char* text, int length, int format);
/// Writes the message, or with a prefix flag its prefixed lines built first in
/// one piece, to standard error, where a debugger or the journal reads it. When
/// standard error is the very file, terminal or pipe that standard output is
/// (a program run in a terminal), nothing is written: the console writer's
/// lines are there already, and each line shows once.
void writeDebugger(int level, const char* text, int length, int format);
/// Whether standard error leads somewhere else than standard output (or either
/// cannot be told).
bool debuggerStreamIsApart();
/// The time text of a line prefix for the format flags: date and time (flag 1),
/// time (flag 2, without flag 1), or null for no prefix. Lines with a prefix are
/// "<time> <level name> | <message>".
const char* prefixTime(int format);
/// The message with "<time> <level name> | " before each of its lines, also an
/// empty one; a final line break ends the last line and starts none. The bytes
/// of the message stay as they are ("\r\n" too), so the text is one piece to
/// write whole.
std::string prefixedLines(const char* time, int level, const char* text);
/// Writes the local time into out (size bytes, always NUL-terminated):
/// "2024-03-05 09:07:02.045" with the date, "09:07:02.045" without. The
/// milliseconds always take three digits.
void formatTimeText(char* out, size_t size, const struct tm& time, int milliseconds, bool withDate);

}  // namespace detail
