/*
 * Stores one multipart upload per connection as a stream of events: onEvent dispatches each event,
 * and the state of an upload lives in an Upload attached to the connection from kMultipartBegin to
 * the end of the body. begin authorizes and attaches it, beginPart opens a temporary file for the
 * first part, writePart and endPart fill and close it, and store renames it into place, answers
 * and tells the HttpHandler. Every failure goes through fail, which answers, marks the connection
 * to close after sending and drops the attachment, whose destructor removes the temporary file.
 */
#include "UploadEndpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "HttpReply.h"
#include "HttpUtil.h"

namespace {

// Replies of the endpoint name no origin of the client: they allow credentials,
// and reflecting any Origin would open them to every site.
constexpr const char* kOrigin = "*";

/// The last component of a client's file name ('/' and '\' both separate); empty
/// when it is no usable name.
std::string storedName(std::string_view clientName) {
    // Example: "C:\docs\a.txt" and "docs/a.txt" both give "a.txt"; "docs/" leaves "" and is
    // refused.
    const size_t slash = clientName.find_last_of("/\\");
    const std::string name(slash == std::string_view::npos ? clientName
                                                           : clientName.substr(slash + 1));
    // A NUL would cut the name short in the C file calls, and "." or ".." would name a folder.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        return std::string();
    }
    return name;
}

}  // namespace

/// The part being stored, kept with its connection until the request's body has
/// ended. Dropping it before then (a failure, or a connection that closed early)
/// removes the temporary file.
class UploadEndpoint::Upload : public httpev::Attachment {
public:
    // discard resets fd and tempPath, so it can run more than once; after store has cleared
    // tempPath it removes nothing.
    ~Upload() override { discard(); }

    void discard() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        if (!tempPath.empty()) {
            unlink(tempPath.c_str());
            tempPath.clear();
        }
    }

    // fd -1 means no file is open, either not yet or after endPart; an empty tempPath means no
    // temporary file exists or store has renamed it. Together they tell onEvent which step an
    // upload has reached.
    int fd = -1;
    std::string tempPath;
    std::string path;
    std::string fieldName;
    // Bytes of the part written so far, checked against maxBytes and reported in the reply.
    uint64_t written = 0;
};

void UploadEndpoint::onEvent(httpev::Connection& connection, const httpev::Event& event) {
    // Null when no upload is in progress, e.g. before kMultipartBegin, after a refused
    // authorization or after a failure; part events are then ignored.
    auto* upload = dynamic_cast<Upload*>(connection.getAttachment());
    switch (event.type) {
        case httpev::EventType::kRequest:
            // A client with a password first probes without a body (curl --digest
            // does); it must meet the challenge here to send its upload with
            // credentials. Pre-flights carry no credentials and pass.
            if (!HttpUtil::isOptions(event.request->method) && !m_settings.passwordFile.empty() &&
                m_settings.auth != nullptr &&
                !m_settings.auth->authorize(connection, *event.request, m_settings.passwordFile)) {
                // authorize has already sent the 401 challenge, so nothing more is sent here.
                break;
            }
            connection.send(
                HttpReply::format(200, nullptr, "application/octet-stream", kOrigin, ""));
            break;
        case httpev::EventType::kMultipartBegin:
            begin(connection, *event.request);
            break;
        case httpev::EventType::kPartBegin:
            // Once the first part has opened its file tempPath stays set, so later parts of the
            // same body are skipped.
            if (upload != nullptr && upload->tempPath.empty()) {  // the first part only
                beginPart(connection, *upload, event.fieldName, event.fileName);
            }
            break;
        case httpev::EventType::kPartData:
            if (upload != nullptr && upload->fd >= 0) {
                writePart(connection, *upload, event.data, event.size);
            }
            break;
        case httpev::EventType::kPartEnd:
            if (upload != nullptr && upload->fd >= 0) {
                endPart(connection, *upload);
            }
            break;
        case httpev::EventType::kMultipartEnd:
            // A closed fd with tempPath still set means the first part was written and closed
            // without failing.
            if (upload != nullptr && upload->fd < 0 && !upload->tempPath.empty()) {
                store(connection, *upload);
            }
            break;
        default:
            break;
    }
}

void UploadEndpoint::begin(httpev::Connection& connection, const httpev::Request& request) {
    // Drops any Upload left from an earlier request on this connection, which removes its
    // temporary file.
    connection.setAttachment(nullptr);
    if (m_settings.passwordFile.empty() || m_settings.auth == nullptr) {
        connection.send(HttpReply::upload("403 Forbidden   ", kOrigin));
        connection.addFlags(httpev::Connection::kSendAndClose);
        return;
    }
    if (!m_settings.auth->authorize(connection, request, m_settings.passwordFile)) {
        connection.addFlags(httpev::Connection::kSendAndClose);
        return;
    }
    // Part events find this Upload through the connection's attachment.
    connection.setAttachment(std::make_unique<Upload>());
}

void UploadEndpoint::fail(httpev::Connection& connection, const char* statusLine) {
    connection.send(HttpReply::upload(statusLine, kOrigin));
    connection.addFlags(httpev::Connection::kSendAndClose);
    // This destroys the Upload that the caller holds by reference; each caller returns right after
    // fail and must not touch it again.
    connection.setAttachment(nullptr);
}

void UploadEndpoint::beginPart(httpev::Connection& connection, Upload& upload,
                               std::string_view fieldName, std::string_view fileName) {
    const std::string name = storedName(fileName);
    if (name.empty()) {
        fail(connection, "500 Failed to open a file");
        return;
    }
    std::string temp = m_settings.uploadDir + "/.upload-XXXXXX";
    // mkostemp replaces the XXXXXX in place, hence the writable buffer, and creates the file
    // exclusively; keeping it in uploadDir keeps the later rename inside one folder.
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        fail(connection, "500 Failed to open a file");
        return;
    }
    upload.fd = fd;
    upload.tempPath = temp;
    upload.path = m_settings.uploadDir + "/" + name;
    upload.fieldName = std::string(fieldName);
    upload.written = 0;
}

void UploadEndpoint::writePart(httpev::Connection& connection, Upload& upload, const uint8_t* data,
                               size_t size) {
    // Checked before writing: with maxBytes 1000 and 900 written, a 200-byte chunk gives 1100 and
    // fails with 413. With maxBytes 0, any data fails.
    if (upload.written + size > m_settings.maxBytes) {
        fail(connection, "413 Request Entity Too Large");
        return;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(upload.fd, data + done, size - done);
        // write may store fewer bytes than asked; the loop resumes after each partial write and
        // retries when a signal interrupts it.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 is treated as failure so that the loop cannot spin without progress.
        if (n <= 0) {
            fail(connection, "500 Failed to write to a file");
            return;
        }
        done += static_cast<size_t>(n);
    }
    upload.written += size;
}

void UploadEndpoint::endPart(httpev::Connection& connection, Upload& upload) {
    // fd is reset before fail so that the destructor does not close it a second time; fail then
    // removes the temporary file.
    const bool closed = close(upload.fd) == 0;
    upload.fd = -1;
    if (!closed) {
        fail(connection, "500 Failed to write to a file");
    }
}

void UploadEndpoint::store(httpev::Connection& connection, Upload& upload) {
    // rename replaces a file already stored under that name.
    if (rename(upload.tempPath.c_str(), upload.path.c_str()) != 0) {
        fail(connection, "500 Failed to write to a file");
        return;
    }
    // mkostemp creates the file readable only by its owner; the permissions are widened after the
    // rename, and a failure here is not reported.
    fchmodat(AT_FDCWD, upload.path.c_str(), 0644, 0);
    // Cleared so that dropping the Upload below does not unlink anything.
    upload.tempPath.clear();
    char text[64];
    snprintf(text, sizeof(text), "%ld", static_cast<long>(upload.written));
    connection.send(
        std::string(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: ") +
        kOrigin + "\r\n" + HttpReply::corsHeaders() + "Connection: close\r\n\r\nWritten " + text +
        " of POST data to file:" + upload.path + "\n\n");
    connection.addFlags(httpev::Connection::kSendAndClose);
    // Copied because setAttachment(nullptr) destroys the Upload that holds them, and the handler
    // is called only after that.
    const std::string fieldName = upload.fieldName;
    const std::string path = upload.path;
    connection.setAttachment(nullptr);
    if (m_settings.handler != nullptr) {
        m_settings.handler->onFileUploaded(fieldName.c_str(), path);
    }
}
