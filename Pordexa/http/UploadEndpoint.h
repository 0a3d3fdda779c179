#pragma once

#include <cstdint>
#include <string>

#include "HttpEv.h"
#include "HttpHandler.h"

/// The "/upload" endpoint: stores the first part of a multipart request in the
/// upload folder under the last component of the client's file name. The part is
/// written to a fresh temporary file (created exclusively, so no link is followed)
/// and renamed into place, and answered, only once the whole body has come; a part
/// that fails or exceeds the size cap, and a body that ends before its declared
/// length (an aborted upload), leave nothing behind. Multipart requests need digest
/// authentication against the password file, and are refused (403) without one;
/// other requests get an empty 200 (after the password, when a file is set; a
/// pre-flight always). Runs on the service thread.
class UploadEndpoint : public httpev::Handler {
public:
    struct Settings {
        std::string uploadDir = ".";
        std::string passwordFile;
        const httpev::DigestAuth* auth = nullptr;
        HttpHandler* handler = nullptr;
        uint64_t maxBytes = 0;  // largest part stored
    };

    void configure(const Settings& settings) { m_settings = settings; }

    void onEvent(httpev::Connection& connection, const httpev::Event& event) override;

private:
    class Upload;

    void begin(httpev::Connection& connection, const httpev::Request& request);
    void beginPart(httpev::Connection& connection, Upload& upload, std::string_view fieldName,
                   std::string_view fileName);
    void writePart(httpev::Connection& connection, Upload& upload, const uint8_t* data,
                   size_t size);
    void endPart(httpev::Connection& connection, Upload& upload);
    void store(httpev::Connection& connection, Upload& upload);
    static void fail(httpev::Connection& connection, const char* statusLine);

    Settings m_settings;
};
