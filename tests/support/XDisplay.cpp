#include <algorithm>
#include <cctype>
#include <random>

#include "TestSupport.h"

namespace testsupport {

namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr size_t kCookieSize = 16;
// An entry of this family with no display number stands for every address and
// display, so the file serves whichever number the server picks.
constexpr uint16_t kFamilyWild = 0xFFFF;

void appendCounted(Bytes& out, const Bytes& field) {
    out.push_back(static_cast<uint8_t>(field.size() >> 8));
    out.push_back(static_cast<uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

/// An authority file (Xau's format) of one entry: a fresh random cookie for any
/// display.
Bytes authorityEntry() {
    std::random_device random;
    Bytes cookie(kCookieSize);
    std::generate(cookie.begin(), cookie.end(),
                  [&random] { return static_cast<uint8_t>(random()); });
    Bytes entry = {static_cast<uint8_t>(kFamilyWild >> 8), static_cast<uint8_t>(kFamilyWild)};
    appendCounted(entry, Bytes());  // address
    appendCounted(entry, Bytes());  // display number
    appendCounted(entry, Bytes(kCookieName, kCookieName + sizeof kCookieName - 1));
    appendCounted(entry, cookie);
    return entry;
}

bool isNumber(const std::string& line) {
    return !line.empty() &&
           std::all_of(line.begin(), line.end(), [](char c) { return std::isdigit(c) != 0; });
}

}  // namespace

XDisplay::XDisplay(const std::string& screen, int timeoutMs) {
    if (!folder_.valid() || !writeBytes(folder_.file("Xauthority"), authorityEntry())) {
        return;
    }
    authorityFile_ = folder_.file("Xauthority");
    // -displayfd 1: the server takes the first display number whose lock it gets and
    // writes it, alone on a line, to its output once it listens.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-auth", authorityFile_, "-screen", "0",
                                 screen, "-nolisten", "tcp", "-noreset"});
    if (!server_->started()) {
        return;
    }
    const std::vector<std::string> number = PeerLog(*server_).waitForLines(isNumber, 1, timeoutMs);
    if (!number.empty() && !server_->exited()) {
        name_ = ":" + number.front();
    }
}

std::vector<std::string> XDisplay::clientCommand(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {"env", "DISPLAY=" + name_, "XAUTHORITY=" + authorityFile_};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace testsupport
