#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CLog.h"

/// Collects every line the process log writes while the object lives, so that a
/// test can look for what must, or must never, be logged, also while other
/// threads still log. One at a time.
class LogCapture {
public:
    LogCapture() {
        {
            std::lock_guard<std::mutex> guard(collected().lock);
            collected().messages.clear();
        }
        CLog::setOutputFunction(&record);
    }
    ~LogCapture() { CLog::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Everything logged so far.
    std::string lines() const {
        std::lock_guard<std::mutex> guard(collected().lock);
        return collected().text();
    }

    /// Each message with its level (CLog's 1 debug to 5 fatal), in the order logged.
    std::vector<std::pair<int, std::string>> messages() const {
        std::lock_guard<std::mutex> guard(collected().lock);
        return collected().messages;
    }

    /// How many messages of level (CLog's 1 debug to 5 fatal) equal line exactly.
    int countAt(int level, const std::string& line) const {
        std::lock_guard<std::mutex> guard(collected().lock);
        int count = 0;
        for (const auto& message : collected().messages) {
            count += message.first == level && message.second == line ? 1 : 0;
        }
        return count;
    }

    /// Waits up to timeoutMs until what was logged holds text; whether it does.
    bool waitFor(const std::string& text, int timeoutMs) const {
        Collected& log = collected();
        std::unique_lock<std::mutex> guard(log.lock);
        return log.grown.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&log, &text] {
            return log.text().find(text) != std::string::npos;
        });
    }

private:
    struct Collected {
        std::mutex lock;
        std::condition_variable grown;
        /// Each message with its level, in the order logged.
        std::vector<std::pair<int, std::string>> messages;

        /// The messages one after the other (lock held).
        std::string text() const {
            std::string joined;
            for (const auto& message : messages) {
                joined += message.second;
            }
            return joined;
        }
    };

    static Collected& collected() {
        static Collected log;
        return log;
    }
    static void record(int level, const char* line, int length, int) {
        Collected& log = collected();
        {
            std::lock_guard<std::mutex> guard(log.lock);
            log.messages.emplace_back(level, std::string(line, static_cast<size_t>(length)));
        }
        log.grown.notify_all();
    }
};
