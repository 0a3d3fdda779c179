/*
 * Keeps the process-wide log state behind one recursive mutex. The level functions format a
 * message once, and output hands it to each present writer in kind order. The configuration
 * functions replace writers and file settings under the same lock. loadConfig builds writers from
 * a settings file by calling addWriter and setLogFile, which lock again on the same thread. A
 * writer's exception is swallowed so the remaining writers still get the message.
 */
#include "CLog.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "ClockTime.h"
#include "FileLogWriter.h"
#include "FormattedText.h"
#include "IniFile.h"
#include "LogWriter.h"

namespace {

constexpr int kWriterKinds = 5;
constexpr int kConsole = 0;
constexpr int kSyslog = 1;
constexpr int kFile = 2;
constexpr int kDebugger = 3;
constexpr int kHostFunction = 4;

constexpr int kDateTimePrefix = 1;
constexpr int kTimePrefix = 2;

constexpr int kDefaultMaxSizeMB = 10;
constexpr int kDefaultRollCount = 2;
// The largest size whose byte count fits the file writer's 32-bit maximum.
constexpr int kLargestMaxSizeMB = 4095;
// 4095 * 1048576 = 4293918720, just under the 32-bit maximum of 4294967295, which is why sizes are
// capped at 4095.
constexpr uint32_t kBytesPerMB = 1048576;
constexpr size_t kFileNameSize = 256;
constexpr int kTimeTextSize = 128;

const char* const kLevelNames[] = {"all", "debug", "info", "warning", "error", "fatal"};
constexpr int kHighestLevel = 5;

constexpr int kInvalidArgument = 22;
constexpr int kNotFound = 2;
constexpr int kNoMemory = 12;

// Each array is indexed by writer kind. A null writer slot means that kind is off, whatever its
// level and format hold.
struct LogState {
    std::unique_ptr<CLog::Writer> writers[kWriterKinds];
    int levels[kWriterKinds] = {};
    int formats[kWriterKinds] = {};
    char fileName[kFileNameSize] = {};
    int maxSizeMB = kDefaultMaxSizeMB;
    int rollCount = kDefaultRollCount;
    std::recursive_mutex lock;
};

// Created on first use and never destroyed, so that code running at process
// exit (other static objects, threads still ending) can still log.
LogState& state() {
    static LogState* const instance = new LogState();
    return *instance;
}

uint32_t maxSizeBytes(int maxSizeMB) { return static_cast<uint32_t>(maxSizeMB) * kBytesPerMB; }

// The file writer is always a FileLogWriter: only addWriter puts one in that place.
detail::FileLogWriter* fileWriter(LogState& log) {
    return static_cast<detail::FileLogWriter*>(log.writers[kFile].get());
}

// An unknown or empty name gives 0, so the writer takes every level.
int levelFromName(const std::string& name) {
    for (int level = 0; level <= kHighestLevel; ++level) {
        if (name == kLevelNames[level]) {
            return level;
        }
    }
    return 0;
}

// "datetime" and "time" items of a comma-separated list, ORed.
int formatFromList(const std::string& list) {
    int format = 0;
    size_t start = 0;
    // The loop runs while start <= size so that the last item, even an empty one, is examined.
    // Items are compared exactly: "datetime,time" gives 3, while " time" with a leading space
    // matches nothing.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        if (item == "datetime") {
            format |= kDateTimePrefix;
        } else if (item == "time") {
            format |= kTimePrefix;
        }
        start = end + 1;
    }
    return format;
}

// Reads Enabled, Level and Format of the section and adds its writer when enabled.
void addConfiguredWriter(const comn::IniFile& ini, const char* section, int kind) {
    // Only a section whose Enabled reads true adds a writer, and loadConfig has already removed
    // any earlier writer of that kind.
    bool enabled = false;
    std::string levelName;
    std::string formatList;
    ini.getBool(section, "Enabled", enabled);
    ini.getValue(section, "Level", levelName);
    ini.getValue(section, "Format", formatList);
    if (enabled) {
        CLog::addWriter(kind, levelFromName(levelName), formatFromList(formatList));
    }
}

void applyFileSettings(const comn::IniFile& ini, LogState& log) {
    // The current settings are the starting values, and setLogFile then applies its defaults and
    // caps to whatever was read.
    std::string fileName = log.fileName;
    int maxSizeMB = log.maxSizeMB;
    int rollCount = log.rollCount;
    ini.getValue("File", "FileName", fileName);
    ini.getInt("File", "MaxSize", maxSizeMB);
    ini.getInt("File", "RollCount", rollCount);
    CLog::setLogFile(fileName.c_str(), maxSizeMB, rollCount);
}

}  // namespace

void CLog::debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(1, format, args);
    va_end(args);
}

void CLog::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(2, format, args);
    va_end(args);
}

void CLog::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(3, format, args);
    va_end(args);
}

void CLog::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(4, format, args);
    va_end(args);
}

void CLog::fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(5, format, args);
    va_end(args);
}

void CLog::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(level, format, args);
    va_end(args);
}

void CLog::logv(int level, const char* format, va_list args) { formatMessage(level, format, args); }

void CLog::formatMessage(int level, const char* format, va_list args) {
    detail::FormattedText message;
    if (message.format(format, args)) {
        output(level, message.text(), message.length());
    }
}

void CLog::output(int level, const char* text, int length) {
    if (text == nullptr) {
        return;
    }
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    for (int kind = 0; kind < kWriterKinds; ++kind) {
        // A writer gets the message when its threshold is at or below the level. With threshold 3,
        // warning, error and fatal pass and debug does not.
        if (log.writers[kind] && log.levels[kind] <= level) {
            try {
                log.writers[kind]->write(level, text, length, log.formats[kind]);
            } catch (...) {
                // A writer that fails loses this message; the others still get it.
            }
        }
    }
}

int CLog::addWriter(int kind, int level, int format) {
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    // The new writer is built into a local before the slot is touched. An exception (returned as
    // 12) therefore leaves the present writer, threshold and format as they were.
    std::unique_ptr<Writer> writer;
    try {
        switch (kind) {
            case kConsole:
                writer = std::make_unique<detail::LogWriter>(detail::writeConsole);
                break;
            case kSyslog:
                // Kind 1 is accepted, but no writer is created and nothing is stored.
                return 0;
            case kFile:
                // A file writer takes the stored name, size and roll count, which is why
                // loadConfig applies the File settings before adding it.
                writer = std::make_unique<detail::FileLogWriter>(
                    log.fileName, maxSizeBytes(log.maxSizeMB), log.rollCount);
                break;
            case kDebugger:
                writer = std::make_unique<detail::LogWriter>(detail::writeDebugger);
                break;
            default:
                return kInvalidArgument;
        }
    } catch (const std::exception&) {
        return kNoMemory;
    }
    log.writers[kind] = std::move(writer);
    log.levels[kind] = level;
    log.formats[kind] = format;
    return 0;
}

int CLog::setLogFile(const char* name, int maxSizeMB, int rollCount) {
    const char* chosen = (name != nullptr && *name != '\0') ? name : "app.log";
    // The name is checked before the lock is taken. A name that would not fit with its NUL changes
    // nothing.
    if (std::strlen(chosen) >= kFileNameSize) {
        return kInvalidArgument;
    }
    // For example, 5000 becomes 4095 and 0 becomes 10; a roll count of -1 becomes 2.
    if (maxSizeMB <= 0) {
        maxSizeMB = kDefaultMaxSizeMB;
    } else if (maxSizeMB > kLargestMaxSizeMB) {
        maxSizeMB = kLargestMaxSizeMB;
    }
    if (rollCount <= 0) {
        rollCount = kDefaultRollCount;
    }
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    std::snprintf(log.fileName, sizeof(log.fileName), "%s", chosen);
    log.maxSizeMB = maxSizeMB;
    log.rollCount = rollCount;
    // A present file writer is moved to the new name and limits. Without one, the settings only
    // wait for the next addWriter of kind 2.
    if (detail::FileLogWriter* writer = fileWriter(log)) {
        writer->setFile(log.fileName);
        writer->setLimits(maxSizeBytes(maxSizeMB), rollCount);
    }
    return 0;
}

void CLog::setOutputFunction(OutputFunction function) {
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    log.writers[kHostFunction] = std::make_unique<detail::LogWriter>(function);
    // Threshold 0 makes the host function receive every level, and format 0 adds no time prefix.
    log.levels[kHostFunction] = 0;
    log.formats[kHostFunction] = 0;
}

void CLog::removeWriters() {
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    for (auto& writer : log.writers) {
        writer.reset();
    }
}

void CLog::reset() {
    LogState& log = state();
    std::lock_guard<std::recursive_mutex> guard(log.lock);
    // removeWriters takes the same recursive lock again on this thread.
    removeWriters();
    log.maxSizeMB = kDefaultMaxSizeMB;
    log.rollCount = kDefaultRollCount;
    for (int kind = 0; kind < kWriterKinds; ++kind) {
        log.levels[kind] = 0;
        log.formats[kind] = 0;
    }
    log.fileName[0] = '\0';
}

int CLog::loadConfig(const char* iniPath) {
    if (iniPath == nullptr || *iniPath == '\0') {
        return 0;
    }
    try {
        comn::IniFile ini;
        if (!ini.load(iniPath)) {
            return kNotFound;
        }
        LogState& log = state();
        std::lock_guard<std::recursive_mutex> guard(log.lock);
        // All writers are removed first, so only the sections enabled in this file remain.
        // Thresholds and formats of disabled kinds keep their old values but have no writer.
        removeWriters();
        addConfiguredWriter(ini, "Console", kConsole);
        addConfiguredWriter(ini, "Debug", kDebugger);
        // File settings are applied before the File writer is added so that the new writer is
        // built with them.
        applyFileSettings(ini, log);
        addConfiguredWriter(ini, "File", kFile);
        addConfiguredWriter(ini, "Syslog", kSyslog);
        return 0;
    } catch (const std::exception&) {
        // A standard exception thrown while reading or building is reported as 12.
        return kNoMemory;
    }
}

const char* CLog::dateTimeString() {
    // Each thread has its own buffer per function, so dateTimeString and timeString results do not
    // overwrite each other.
    thread_local char text[kTimeTextSize];
    struct tm now {};
    int milliseconds = 0;
    comn::getLocalTime(&now, &milliseconds);
    detail::formatTimeText(text, sizeof(text), now, milliseconds, true);
    return text;
}

const char* CLog::timeString() {
    thread_local char text[kTimeTextSize];
    struct tm now {};
    int milliseconds = 0;
    comn::getLocalTime(&now, &milliseconds);
    detail::formatTimeText(text, sizeof(text), now, milliseconds, false);
    return text;
}

const char* CLog::getLevelName(int level) {
    // Out-of-range levels are clamped so that the table index stays within 0..5.
    if (level < 0) {
        level = 0;
    } else if (level > kHighestLevel) {
        level = kHighestLevel;
    }
    return kLevelNames[level];
}
