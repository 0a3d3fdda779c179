#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the writer has ended (its end changes no file).
constexpr int kWriterCheckMs = 50;

// What sipp writes in front of each message of its trace, before the date and time.
const std::string kSippMark = "----------------------------------------------- ";

/// Tells when a file changes or appears: an inotify watch on its folder, set before
/// the file is first read so that no write goes unseen. Without inotify, waits pass
/// their whole time and the file is read again after each.
class FileWatch {
public:
    explicit FileWatch(const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        name_ = slash == std::string::npos ? path : path.substr(slash + 1);
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0 &&
            inotify_add_watch(fd_, folder.c_str(),
                              IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FileWatch() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    /// Waits at most timeoutMs until the file has changed since the last wait.
    void wait(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (fd_ < 0) {
            std::this_thread::sleep_until(deadline);
            return;
        }
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            pollfd readable{fd_, POLLIN, 0};
            if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0 || changed()) {
                return;
            }
        }
    }

private:
    /// Reads every queued event; whether one was about the file.
    bool changed() {
        bool ours = false;
        alignas(inotify_event) char events[4096];
        for (ssize_t size = read(fd_, events, sizeof events); size > 0;
             size = read(fd_, events, sizeof events)) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                ours |= event->len > 0 && name_ == event->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return ours;
    }

    int fd_ = -1;
    std::string name_;
};

/// The value of the Content-Length header (or its short form "l") of a SIP head; -1
/// when it has none.
long contentLength(std::string_view head) {
    while (!head.empty()) {
        const size_t end = std::min(head.find('\n'), head.size());
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(std::min(end + 1, head.size()));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name(line.substr(0, colon));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.pop_back();
        }
        if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "l") == 0) {
            const std::string value(line.substr(colon + 1));
            char* last = nullptr;
            const long length = std::strtol(value.c_str(), &last, 10);
            return last != value.c_str() && length >= 0 ? length : -1;
        }
    }
    return -1;
}

/// The length of the SIP message text begins with, 0 while it is not all there.
size_t messageLength(std::string_view text) {
    const size_t crlf = text.find("\r\n\r\n");
    const size_t lf = text.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return 0;
    }
    const size_t bodyStart = crlf < lf ? crlf + 4 : lf + 2;
    const long length = contentLength(text.substr(0, bodyStart));
    if (length < 0 || text.size() - bodyStart < static_cast<size_t>(length)) {
        return 0;
    }
    return bodyStart + static_cast<size_t>(length);
}

/// The time of day of a trace entry ("<mark>2026-12-15 08:29:35.262984"), in seconds.
double timeOfDay(const std::string& entry) {
    std::tm day{};
    double fraction = 0;
    char colon = 0;
    std::istringstream stamp(entry.substr(kSippMark.size() + 11, 15));
    stamp >> day.tm_hour >> colon >> day.tm_min >> colon >> fraction;
    return day.tm_hour * 3600.0 + day.tm_min * 60.0 + fraction;
}

}  // namespace

size_t sipMessageLength(const std::string& text) { return messageLength(text); }

std::vector<std::string> wholeLines(const std::string& text, bool writerEnded) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (writerEnded && start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::vector<TracedMessage> sippTracedMessages(const std::string& trace) {
    std::vector<TracedMessage> messages;
    // The trace gives times of the day: a run across midnight goes on counting.
    double dayStart = 0;
    double previous = 0;
    for (size_t at = trace.find(kSippMark); at != std::string::npos;) {
        const size_t next = trace.find(kSippMark, at + kSippMark.size());
        const std::string_view entry = std::string_view(trace).substr(
            at, next == std::string::npos ? std::string::npos : next - at);
        // The mark's line, sipp's line about the message, an empty line, the message.
        const size_t begin = entry.find("\n\n");
        const size_t length =
            begin == std::string_view::npos ? 0 : messageLength(entry.substr(begin + 2));
        if (length == 0 && next == std::string::npos) {
            break;  // the last message, still being written
        }
        // Once sipp has begun the next entry, the one before is all there, whatever its
        // message says of its own length.
        const size_t end = length > 0 ? begin + 2 + length : entry.size();
        TracedMessage traced;
        traced.text = std::string(entry.substr(0, end));
        traced.seconds = dayStart + timeOfDay(traced.text);
        if (traced.seconds < previous - 12 * 3600.0) {
            dayStart += 24 * 3600.0;
            traced.seconds += 24 * 3600.0;
        }
        previous = traced.seconds;
        messages.push_back(std::move(traced));
        at = next;
    }
    return messages;
}

PeerLog::PeerLog(std::string path, ChildProcess* writer)
    : path_(std::move(path)), writer_(writer) {}

std::vector<std::string> PeerLog::lines() const {
    const bool ended = writerEnded();
    return wholeLines(ScratchFolder::read(path_), ended);
}

std::vector<TracedMessage> PeerLog::sippMessages() const {
    return sippTracedMessages(ScratchFolder::read(path_));
}

std::vector<std::string> PeerLog::waitForLines(
    const std::function<bool(const std::string&)>& accept, size_t count, int timeoutMs) const {
    return waitFor<std::string>([this] { return lines(); }, accept, count, timeoutMs);
}

std::vector<TracedMessage> PeerLog::waitForSippMessages(
    const std::function<bool(const TracedMessage&)>& accept, size_t count, int timeoutMs) const {
    return waitFor<TracedMessage>([this] { return sippMessages(); }, accept, count, timeoutMs);
}

bool PeerLog::writerEnded() const { return writer_ != nullptr && writer_->exited(); }

template <class Record>
std::vector<Record> PeerLog::waitFor(const std::function<std::vector<Record>()>& records,
                                     const std::function<bool(const Record&)>& accept, size_t count,
                                     int timeoutMs) const {
    FileWatch watch(path_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before the file is read: a writer that has ended wrote all it will.
        const bool ended = writerEnded();
        std::vector<Record> found;
        for (Record& record : records()) {
            if (accept(record)) {
                found.push_back(std::move(record));
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (found.size() >= count || ended || left <= 0) {
            return found;
        }
        watch.wait(static_cast<int>(std::min<long long>(left, kWriterCheckMs)));
    }
}

}  // namespace testsupport
