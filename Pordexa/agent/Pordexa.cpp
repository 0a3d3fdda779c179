// The kit facade: playback sources over PS record files, the process-wide services
// started with its objects, the GB/T edition and the kit's version.

#include "Pordexa.h"

#include <memory>
#include <mutex>
#include <vector>

#include "CLog.h"
#include "FileUtil.h"
#include "GbtVersion.h"
#include "PsFileStreamSource.h"

namespace gbt {

namespace {

/// The objects of the facade alive now; the first starts the kit's services and the
/// last stops them, so a second object adds no log writers again.
std::mutex g_servicesLock;
int g_users = 0;

void addUser() {
    std::lock_guard<std::mutex> lock(g_servicesLock);
    if (g_users++ == 0) {
        GbtDeviceAgent::startup();
    }
}

void removeUser() {
    std::lock_guard<std::mutex> lock(g_servicesLock);
    if (--g_users == 0) {
        GbtDeviceAgent::cleanup();
    }
}

}  // namespace

Pordexa::Pordexa() { addUser(); }

Pordexa::Pordexa(const Pordexa&) { addUser(); }

Pordexa& Pordexa::operator=(const Pordexa&) { return *this; }

Pordexa::~Pordexa() { removeUser(); }

namespace {

/// Opens a source over entries; null (and nothing left behind) when it cannot open.
MStreamSource* openSource(const std::vector<av::PsFileEntry>& entries, const char* url,
                          int64_t startTime, int64_t endTime) {
    auto source = std::make_unique<av::PsFileStreamSource>();
    source->openRecords(entries.data(), static_cast<int>(entries.size()), startTime, endTime);
    if (source->open(url, "") != 0) {
        return nullptr;
    }
    return source.release();
}

}  // namespace

MStreamSource* Pordexa::createStreamSource(const char* file, int64_t startTime, int64_t endTime) {
    if (file == nullptr || !comn::fileExists(file)) {
        return nullptr;
    }
    std::vector<av::PsFileEntry> entries(1);
    // A path too long for the list is refused, never cut to another file's name.
    if (!av::PsFileEntry::setPath(entries[0], file)) {
        return nullptr;
    }
    return openSource(entries, file, startTime, endTime);
}

MStreamSource* Pordexa::createStreamSource(const GBT_RecordUrl* records, int count,
                                           int64_t startTime, int64_t endTime) {
    std::vector<av::PsFileEntry> entries;
    for (int i = 0; records != nullptr && i < count; ++i) {
        av::PsFileEntry entry{};
        if (!av::PsFileEntry::setPath(entry, records[i].url)) {
            CLog::warning("Pordexa::createStreamSource. record %d: path too long\n", i);
            continue;
        }
        entry.startTime = records[i].startTime;
        entry.endTime = records[i].endTime;
        entries.push_back(entry);
    }
    return openSource(entries, "", startTime, endTime);
}

void Pordexa::destroyStreamSource(MStreamSource* source) {
    if (source != nullptr) {
        source->close();
        delete source;
    }
}

GBT_Version Pordexa::getGbtVersion() { return gbt::getGbtVersion(); }

void Pordexa::setGbtVersion(GBT_Version version) { gbt::setGbtVersion(version); }

const char* Pordexa::getVersion() { return "1.0.1"; }

}  // namespace gbt
