#pragma once
// Shared by the HTTP client tests: a fixture with the TLS libraries loaded and a fresh event
// loop, and the outcome of a future as a test wants to see it.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "platform/event_loop.hpp"
#include "platform/failure.hpp"
#include "platform/future.hpp"
#include "platform/http_client.hpp"
#include "support/run_until.hpp"
#include "support/tls_files.hpp"

namespace veldrask::test_support {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadTlsLibraries();
        eventLoop().reset();
        headers.set("User-Agent", "VELDRASK/1.0");
    }
    http::HeaderSet headers;
};

// Runs the loop until the future has finished; the test fails when it does not within the time.
template <typename T>
bool finishes(const Future<T>& future, double seconds = 10.0) {
    bool done = runUntilFinished(future, seconds);
    EXPECT_TRUE(done) << "the operation did not finish within " << seconds << " s";
    return done;
}

// The own message of the failure of type E the future ends with; a test failure (and "") when it
// succeeds, fails otherwise or does not finish.
template <typename E, typename T>
std::string failureOf(const Future<T>& future, double seconds = 10.0) {
    if (!finishes(future, seconds)) return "";
    try {
        future.get();
        ADD_FAILURE() << "the operation succeeded";
    } catch (const E& failure) {
        return failure.ownMessage();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another failure: " << other.what();
    }
    return "";
}

inline bool fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace veldrask::test_support
