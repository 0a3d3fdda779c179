/*
 * Starts eight threads that all call Singleton<Counted>::instance at once, then checks that
 * exactly one Counted was built and every thread got that object.
 */
#include "Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> constructions{0};

class Counted {
public:
    int value = 7;

protected:
    // Each construction bumps the shared counter, so a second object built by a racing caller
    // shows up as a count above one.
    Counted() { constructions.fetch_add(1); }
};

}  // namespace

TEST(Singleton, ConcurrentFirstCallersGetTheSameSingleObject) {
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&go, &seen, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = &comn::Singleton<Counted>::instance();
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1, constructions.load());
    for (Counted* object : seen) {
        EXPECT_EQ(&comn::Singleton<Counted>::instance(), object);
    }
    EXPECT_EQ(7, comn::Singleton<Counted>::instance().value);
}
