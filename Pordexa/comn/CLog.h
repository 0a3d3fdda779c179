#pragma once

#include <cstdarg>

/// The one log of the process. Messages (levels debug 1, info 2, warning 3,
/// error 4, fatal 5; each carries its own line end) are formatted once and
/// handed to up to five writers, one per kind: 0 console (standard output),
/// 1 reserved for a system log (accepted, never created), 2 rolling file,
/// 3 debugger output (standard error, unless that is where standard output
/// goes), 4 a function of the host. Each writer has a threshold (it gets the
/// messages at or above it; 0 = all) and format flags (1 = local date and time
/// before each line, 2 = local time only, 1 wins).
/// Nothing is written until a writer is added.
///
/// Concurrency: every operation may be called from any thread. One process-wide
/// std::recursive_mutex guards the whole state; a message is written to all
/// writers under it, so lines never interleave and every writer sees the same
/// order. The lock is recursive because a writer (above all the host's output
/// function) may log again from inside its write on the same thread.
/// No secret (password, credentials in a URL) may ever be passed to the log.
class CLog {
public:
    /// One output of the log. Called under the log's lock only.
    class Writer {
    public:
        virtual ~Writer() = default;
        /// Writes one message; format holds the format flags of the writer's kind.
        virtual void write(int level, const char* text, int length, int format) = 0;
    };

    /// A host output function for the kind-4 writer.
    using OutputFunction = void (*)(int level, const char* text, int length, int format);

    CLog() = delete;
    virtual ~CLog() = default;

    /// A message of level 1 to 5, printf-style; takes the lock.
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
    /// A message of any level; takes the lock.
    static void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void logv(int level, const char* format, va_list args);
    /// Formats the message (on the stack up to 1023 characters, else in one heap
    /// block of its exact size) and hands it to output. A message that the
    /// formatter cannot format is dropped.
    static void formatMessage(int level, const char* format, va_list args);
    /// Hands a formatted message, under the lock, to every writer whose threshold
    /// is at or below the level, in kind order.
    static void output(int level, const char* text, int length);

    /// Creates the writer of kind 0, 2 or 3 with the threshold and format flags,
    /// replacing one present; kind 1 does nothing. 0, or 22 for any other kind
    /// (nothing changed). A new file writer takes the current file settings.
    /// Takes the lock.
    static int addWriter(int kind, int level, int format);
    /// Stores the log file settings and moves a present file writer to them: a
    /// null or empty name becomes "app.log", a size of 0 or less 10 MB and one of
    /// 4096 MB or more 4095 MB (the largest whose byte count fits 32 bits), a roll
    /// count of 0 or less 2. 0; 22 when the name does not fit the 256-character
    /// name array (nothing changed then). Takes the lock.
    static int setLogFile(const char* name, int maxSizeMB, int rollCount);
    /// Installs the kind-4 writer around the function, all levels, no prefix.
    /// Takes the lock.
    static void setOutputFunction(OutputFunction function);
    /// Deletes every writer; thresholds, formats and file settings stay. Takes the lock.
    static void removeWriters();
    /// Deletes every writer and returns every setting to its start value (10 MB,
    /// two rolled files, no file name, thresholds and formats 0). Takes the lock.
    static void reset();
    /// Reads the settings file (sections Console, Debug, File, Syslog) and builds
    /// the writers it enables, replacing all present ones. 0, also for a null or
    /// empty path (nothing changed); 2 when the file cannot be read (nothing
    /// changed). Takes the lock.
    static int loadConfig(const char* iniPath);

    /// The current local time, "2024-03-05 09:07:02.045" and "09:07:02.045" (always
    /// three digits of milliseconds, so that lines read right and sort in time
    /// order). The text lives in a buffer of the calling thread, valid until that
    /// thread asks again. No lock.
    static const char* dateTimeString();
    static const char* timeString();
    /// The name of a level: "all", "debug", "info", "warning", "error", "fatal";
    /// a negative level gives "all", one above 5 "fatal".
    static const char* getLevelName(int level);
};
