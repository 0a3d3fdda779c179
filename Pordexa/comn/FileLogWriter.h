#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "CLog.h"

namespace detail {

/// The rolling log file. The file is opened for appending and flushed after
/// every message; when its size reaches the maximum it is closed and rolled
/// (path -> path.1 -> path.2 ...; with a roll count of 0 it is deleted), and the
/// next message starts it again. A file that cannot be opened drops the
/// messages meant for it and is tried again on every message.
/// Called under the log's lock only; holds no lock of its own.
class FileLogWriter : public CLog::Writer {
public:
    /// Creates the missing folders of the path and opens the file.
    FileLogWriter(const std::string& path, uint32_t maxSize, int rollCount);
    ~FileLogWriter() override;
    FileLogWriter(const FileLogWriter&) = delete;
    FileLogWriter& operator=(const FileLogWriter&) = delete;

    /// Appends the message (or its prefixed lines) and rolls when the size is reached.
    void write(int level, const char* text, int length, int format) override;
    /// Closes the file and opens the new path, creating its missing folders.
    /// False for a null path (nothing changed); otherwise whether the file is open.
    bool setFile(const char* path);
    /// The maximum size in bytes and the number of rolled files kept.
    void setLimits(uint32_t maxSize, int rollCount);
    /// The name of the rolled file index: the path, a dot and the index.
    std::string rolledName(int index) const;
    /// Deletes the oldest rolled file, shifts the others up by one and makes the
    /// path rolled file 1; failures of single steps are ignored.
    void roll();

private:
    void open();
    void close();

    std::string path_;
    uint32_t maxSize_;
    int rollCount_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace detail
