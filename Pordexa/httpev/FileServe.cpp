#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "HttpEv.h"

namespace httpev {

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// An HTTP date, written the same way whatever the process locale.
std::string httpDate(time_t when) {
    struct tm t {};
    gmtime_r(&when, &t);
    char text[40];
    snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
             t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

/// Reads "Sun, 06 Nov 1994 08:49:37 GMT"; -1 when it is not such a date.
time_t parseHttpDate(const std::string& text) {
    char month[4] = {};
    struct tm t {};
    if (sscanf(text.c_str(), "%*3s, %d %3s %d %d:%d:%d GMT", &t.tm_mday, month, &t.tm_year,
               &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
        return -1;
    }
    t.tm_mon = -1;
    for (int i = 0; i < 12; ++i) {
        if (strcmp(month, kMonths[i]) == 0) {
            t.tm_mon = i;
        }
    }
    if (t.tm_mon < 0) {
        return -1;
    }
    t.tm_year -= 1900;
    return timegm(&t);
}

void answer(Connection& connection, const char* status, const std::string& extraHeaders = "") {
    connection.send("HTTP/1.1 " + std::string(status) + "\r\n" + extraHeaders +
                    "Content-Length: 0\r\n\r\n");
}

/// Maps a raw URI path onto a file below root: each segment is decoded alone, so
/// an encoded '/' cannot join segments; a segment that decodes to "..", or holds a
/// separator or NUL, refuses the whole path.
bool mapPath(const std::string& root, std::string_view path, std::string& file) {
    file = root;
    std::string segment;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view raw = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (!percentDecode(raw, segment)) {
            return false;
        }
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == ".." ||
            segment.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
            return false;
        }
        file += '/';
        file += segment;
    }
    return true;
}

/// The real path of path (every link and "." or ".." resolved) into real; false
/// when it cannot be resolved.
bool realPathOf(const std::string& path, std::string& real) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    real = resolved;
    free(resolved);
    return true;
}

/// True when path is folder or lies below it.
bool isInFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

/// The part of path (folder followed by the path below it) below folder: "." for
/// folder itself.
std::string pathBelow(const std::string& folder, const std::string& path) {
    const size_t below = path.find_first_not_of('/', folder.size());
    return below == std::string::npos ? "." : path.substr(below);
}

/// Opens path below the folder folderFd for reading as resolve allows; -1 with errno
/// set when it cannot.
int openBelow(int folderFd, const std::string& path, uint64_t resolve) {
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // must not wait on a named pipe
    how.resolve = resolve;
    return static_cast<int>(syscall(SYS_openat2, folderFd, path.c_str(), &how, sizeof how));
}

/// The calling thread's hook of setRealPathCheckedHook.
thread_local const std::function<void()>* t_realPathChecked = nullptr;

/// Opens file (a file or a folder) for reading when its real path lies inside
/// root: a link inside a served folder must not lead out of it. -1 otherwise, or
/// when it cannot be opened. Resolving in user space looks up each folder of the
/// path for a link, one system call each. rootFd is the folder root names (the
/// one its real path names, when root is a link), or -1 where the kernel cannot
/// open a path below a folder.
int openByRealPath(const std::string& root, const std::string& file, int rootFd) {
    std::string real;
    std::string realRoot;
    if (!realPathOf(file, real)) {
        return -1;
    }
    // A root given by its real path (the usual case) needs no resolving of its own;
    // one given through a link holds the real path below its own real path.
    const bool belowRoot = isInFolder(real, root);
    if (!belowRoot && !(realPathOf(root, realRoot) && isInFolder(real, realRoot))) {
        return -1;
    }
    if (t_realPathChecked != nullptr) {
        (*t_realPathChecked)();
    }
    if (rootFd >= 0) {
        // A folder of the real path may have been swapped for a link since it was
        // resolved: opened below the root with no link allowed, none is followed.
        return openBelow(rootFd, pathBelow(belowRoot ? root : realRoot, real),
                         RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    }
    // The resolved path holds no link, and one put in place of its last name since
    // is not followed; one put in place of a folder on the way is. Opening before
    // looking must not wait on a named pipe.
    return open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

/// As openByRealPath, and reads the status of what it opened into info. The kernel
/// resolves and opens file below a descriptor of root in one call that refuses
/// whatever would lead out of it, so no link is looked up in user space and none
/// swapped in meanwhile is followed. Where that call refuses a link that only seems
/// to leave (an absolute one, or one out and back in), the real path decides, and
/// is then opened below the root with no link allowed; where the call is missing or
/// forbidden, the real path decides alone. The root is opened for each call: a
/// descriptor held across calls would go on serving a folder since renamed,
/// replaced or removed.
int openInside(const std::string& root, const std::string& file, struct stat& info) {
    int fd = -1;
    int error = 0;
    const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd >= 0) {
        fd = openBelow(rootFd, pathBelow(root, file), RESOLVE_BENEATH);
        error = errno;
    }
    if (rootFd < 0 || (fd < 0 && (error == ENOSYS || error == EPERM))) {
        fd = openByRealPath(root, file, -1);
    } else if (fd < 0 && (error == EXDEV || error == EAGAIN)) {
        fd = openByRealPath(root, file, rootFd);
    }
    if (rootFd >= 0) {
        close(rootFd);
    }
    if (fd >= 0 && fstat(fd, &info) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;
};

/// A single "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of size bytes.
/// 1 when satisfiable, 0 when the header asks for no usable single range (the
/// whole file is sent), -1 when the range lies beyond the file.
int parseRange(const std::string& header, uint64_t size, ByteRange& range) {
    if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) {
        return 0;
    }
    const std::string spec = header.substr(6);
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) {
        return 0;
    }
    const std::string from = spec.substr(0, dash);
    const std::string to = spec.substr(dash + 1);
    auto number = [](const std::string& text, uint64_t& out) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 19) {
            return false;
        }
        out = strtoull(text.c_str(), nullptr, 10);
        return true;
    };
    uint64_t a = 0;
    uint64_t b = 0;
    if (from.empty()) {
        if (!number(to, b)) {
            return 0;
        }
        if (b == 0 || size == 0) {
            return -1;
        }
        range.length = b < size ? b : size;
        range.first = size - range.length;
        return 1;
    }
    if (!number(from, a) || (!to.empty() && (!number(to, b) || b < a))) {
        return 0;
    }
    if (a >= size) {
        return -1;
    }
    const uint64_t last = to.empty() || b >= size ? size - 1 : b;
    range.first = a;
    range.length = last - a + 1;
    return 1;
}

void serveFile(Connection& connection, const Request& request, const std::string& file, int fd,
               const struct stat& info) {
    char etag[64];
    snprintf(etag, sizeof(etag), "\"%" PRIx64 ".%" PRIx64 "\"",
             static_cast<uint64_t>(info.st_mtime), static_cast<uint64_t>(info.st_size));
    const std::string lastModified = httpDate(info.st_mtime);
    const std::string* noneMatch = request.header("If-None-Match");
    const std::string* modifiedSince = request.header("If-Modified-Since");
    const bool unchanged = noneMatch != nullptr
                               ? (*noneMatch == etag || *noneMatch == "*")
                               : modifiedSince != nullptr &&
                                     parseHttpDate(*modifiedSince) >= info.st_mtime &&
                                     parseHttpDate(*modifiedSince) >= 0;
    if (unchanged) {
        close(fd);
        answer(connection, "304 Not Modified",
               "Etag: " + std::string(etag) + "\r\nLast-Modified: " + lastModified + "\r\n");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    ByteRange range{0, size};
    const std::string* rangeHeader = request.header("Range");
    const int ranged = rangeHeader != nullptr ? parseRange(*rangeHeader, size, range) : 0;
    if (ranged < 0) {
        close(fd);
        answer(connection, "416 Range Not Satisfiable",
               "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        return;
    }
    std::string head = ranged > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + std::string(mimeTypeOf(file)) + "\r\n";
    head += "Content-Length: " + std::to_string(range.length) + "\r\n";
    if (ranged > 0) {
        head += "Content-Range: bytes " + std::to_string(range.first) + "-" +
                std::to_string(range.first + range.length - 1) + "/" + std::to_string(size) +
                "\r\n";
    }
    head +=
        "Last-Modified: " + lastModified + "\r\nEtag: " + etag + "\r\nAccept-Ranges: bytes\r\n\r\n";
    connection.send(head);
    if (request.method == "HEAD") {
        close(fd);
        return;
    }
    connection.sendFile(fd, range.first, range.length);
}

}  // namespace

void setRealPathCheckedHook(const std::function<void()>* hook) { t_realPathChecked = hook; }

void serveHttp(Connection& connection, const Request& request, std::string_view path,
               const ServeOptions& options) {
    if (!options.passwordFile.empty() &&
        (options.auth == nullptr ||
         !options.auth->authorize(connection, request, options.passwordFile))) {
        if (options.auth == nullptr) {
            answer(connection, "403 Forbidden");
        }
        return;
    }
    if (request.method == "OPTIONS") {
        answer(connection, "200 OK", "Allow: GET, HEAD, OPTIONS\r\n");
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        answer(connection, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
        return;
    }
    std::string file;
    if (!mapPath(options.documentRoot, path, file)) {
        answer(connection, "400 Bad Request");
        return;
    }
    struct stat info {};
    int fd = openInside(options.documentRoot, file, info);
    if (fd < 0) {
        answer(connection, "404 Not Found");
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        fd = -1;
        if (path.empty() || path.back() != '/') {
            const std::string query = request.query.empty() ? "" : "?" + request.query;
            answer(connection, "301 Moved Permanently",
                   "Location: " + request.uri + "/" + query + "\r\n");
            return;
        }
        for (const std::string& index : options.indexFiles) {
            const std::string candidate = file + "/" + index;
            fd = openInside(options.documentRoot, candidate, info);
            if (fd >= 0 && S_ISREG(info.st_mode)) {
                file = candidate;
                break;
            }
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            answer(connection, "403 Forbidden");  // no listing of folders
            return;
        }
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        answer(connection, "404 Not Found");
        return;
    }
    serveFile(connection, request, file, fd, info);
}

}  // namespace httpev
