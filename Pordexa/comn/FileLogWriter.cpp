/*
 * Appends log messages to one file and keeps its size as the open position plus the bytes written.
 * When that size reaches maxSize_, the file is closed and roll shifts the numbered copies, and the
 * next write reopens a fresh file at the path.
 */
#include "FileLogWriter.h"

#include "FileUtil.h"
#include "LogWriter.h"

namespace detail {

FileLogWriter::FileLogWriter(const std::string& path, uint32_t maxSize, int rollCount)
    : maxSize_(maxSize), rollCount_(rollCount) {
    setFile(path.c_str());
}

FileLogWriter::~FileLogWriter() { close(); }

bool FileLogWriter::setFile(const char* path) {
    if (path == nullptr) {
        return false;
    }
    close();
    path_ = path;
    comn::createParentDirectory(path_);
    open();
    return file_ != nullptr;
}

void FileLogWriter::setLimits(uint32_t maxSize, int rollCount) {
    maxSize_ = maxSize;
    rollCount_ = rollCount;
}

void FileLogWriter::open() {
    // "a+" creates a missing file and appends, so reopening after a roll starts a new empty file.
    file_ = std::fopen(path_.c_str(), "a+");
    if (file_ == nullptr) {
        return;
    }
    // The read position of "a+" may start at the beginning, so seek to the end before ftell gives
    // the size; a failed ftell (-1) counts as 0.
    std::fseek(file_, 0, SEEK_END);
    long position = std::ftell(file_);
    size_ = position > 0 ? static_cast<uint64_t>(position) : 0;
}

void FileLogWriter::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void FileLogWriter::write(int level, const char* text, int length, int format) {
    if (file_ == nullptr) {
        open();
    }
    if (file_ == nullptr) {
        return;
    }
    // With a time prefix, the text is reformatted into prefixed lines; otherwise the raw length
    // bytes are written.
    const char* time = prefixTime(format);
    size_t written = 0;
    if (time != nullptr) {
        const std::string lines = prefixedLines(time, level, text);
        written = std::fwrite(lines.data(), 1, lines.size(), file_);
    } else if (length > 0) {
        written = std::fwrite(text, 1, static_cast<size_t>(length), file_);
    }
    std::fflush(file_);
    size_ += written;
    if (size_ >= maxSize_) {
        close();
        roll();
    }
}

std::string FileLogWriter::rolledName(int index) const {
    return path_ + "." + std::to_string(index);
}

void FileLogWriter::roll() {
    if (rollCount_ <= 0) {
        std::remove(path_.c_str());
        return;
    }
    std::remove(rolledName(rollCount_).c_str());
    // With rollCount_ 3: path.3 is removed, path.2 becomes path.3, path.1 becomes path.2, then
    // path becomes path.1.
    for (int i = rollCount_ - 1; i >= 1; --i) {
        std::rename(rolledName(i).c_str(), rolledName(i + 1).c_str());
    }
    std::rename(path_.c_str(), rolledName(1).c_str());
}

}  // namespace detail
