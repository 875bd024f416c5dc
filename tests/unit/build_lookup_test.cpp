#include <gtest/gtest.h>

#include <string>

#include "launcher/build_lookup.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "platform/event_loop.hpp"
#include "support/fault_server.hpp"
#include "support/run_until.hpp"
#include "support/tls_files.hpp"

namespace veldrask {
namespace {

using test_support::FaultServer;

// The zero Content-Length marks the end of the answer, so a client need not wait for a body or for
// the connection to close. Each header in headerLines must bring its own line ending, because the
// text is put in unchanged.
std::string answerWith(const std::string& statusLine, const std::string& headerLines) {
    return "HTTP/1.1 " + statusLine + "\r\n" + headerLines + "Content-Length: 0\r\n\r\n";
}

class BuildLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::loadTlsLibraries();
        eventLoop().reset();
        createLauncherState().headers.set("User-Agent", "VELDRASK/1.0");
    }
    void TearDown() override {
        releaseLauncherState();
        eventLoop().reset();
    }

    // Looks the newest run up against a server that answers with the given bytes.
    std::string lookUp(const FaultServer& server) {
        settings().sourceHost = server.host();
        Future<std::string> runAddress = getQuenthUrl();
        EXPECT_TRUE(test_support::runUntilFinished(runAddress));
        return runAddress.get();
    }
};

TEST_F(BuildLookupTest, OneHeadRequestExactlyAsOnTheWireAndTheConnectionStaysRegistered) {
    FaultServer server({.answers = {answerWith("302 Found", "Location:  https://example.test/o/r/runs/1234 \t\r\n")},
                        .ending = FaultServer::Ending::keep});
    settings().sourceHost = server.host();
    Future<std::string> version = getQuenthVersion();
    ASSERT_TRUE(test_support::runUntilFinished(version));
    EXPECT_EQ(version.get(), "1234");
    EXPECT_EQ(server.recordedRequests(),
              "HEAD /Ostrell/quenth-varo/actions/runs/latest HTTP/1.1\r\n"
              "Host: " + server.host() + "\r\n"
              "Connection: Keep-Alive\r\n"
              "user-agent: VELDRASK/1.0\r\n"
              "\r\n");
    // The lookup never closes its client: polls now wait instead of raising.
    EXPECT_GT(eventLoop().registeredCount(), 0u);
    EXPECT_NO_THROW(eventLoop().poll(0));
}

TEST_F(BuildLookupTest, TheLocationHeaderIsFoundInAnyCaseWhateverTheStatus) {
    struct Case {
        std::string status;
        std::string headers;
        std::string runAddress;
    };
    // A relative address comes back as it stands, the first of two Location headers wins, and a
    // 200 or 404 that carries the header counts like a redirect.
    const Case cases[] = {
        {"302 Found", "location: https://h/runs/1\r\n", "https://h/runs/1"},
        {"302 Found", "LOCATION: https://h/runs/2\r\n", "https://h/runs/2"},
        {"301 Moved Permanently", "Location: /relative/runs/3\r\n", "/relative/runs/3"},
        {"302 Found", "Location: https://h/runs/first\r\nLocation: https://h/runs/second\r\n", "https://h/runs/first"},
        {"200 OK", "Location: https://h/runs/200\r\n", "https://h/runs/200"},
        {"404 Not Found", "Location: https://h/runs/404\r\n", "https://h/runs/404"},
    };
    for (const Case& c : cases) {
        FaultServer server({.answers = {answerWith(c.status, c.headers)}});
        EXPECT_EQ(lookUp(server), c.runAddress) << c.status << " " << c.headers;
    }
}

TEST_F(BuildLookupTest, AnAnswerWithoutLocationFailsWithTheMissingKey) {
    FaultServer server({.answers = {answerWith("404 Not Found", "Server: test\r\n")}});
    settings().sourceHost = server.host();
    Future<std::string> runAddress = getQuenthUrl();
    ASSERT_TRUE(test_support::runUntilFinished(runAddress));
    try {
        runAddress.get();
        FAIL() << "no failure";
    } catch (const KeyError& failure) {
        EXPECT_EQ(failure.ownMessage(), "key not found: location");
    }
}

TEST_F(BuildLookupTest, AnUnresolvableHostFailsInsideTheCallWithNothingRegistered) {
    // The top-level domain .invalid is reserved, so this name does not resolve on a working
    // network.
    settings().sourceHost = "no-such-host.invalid";
    Future<std::string> version = getQuenthVersion();
    EXPECT_TRUE(version.failed());
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
}

TEST(RunIdTest, IsTheTextAfterTheLastSlash) {
    struct Case {
        std::string runAddress;
        std::string id;
    };
    // A query stays part of the id, a trailing slash gives an empty id, and a text without a slash
    // is its own id.
    const Case cases[] = {
        {"https://h/Ostrell/quenth-varo/actions/runs/123456", "123456"},
        {"/relative/runs/77", "77"},
        {"https://h/runs/", ""},
        {"https://h/runs/5?check_suite_focus=true", "5?check_suite_focus=true"},
        {"no-slash-at-all", "no-slash-at-all"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(runIdOf(c.runAddress), c.id) << c.runAddress;
}

}  // namespace
}  // namespace veldrask
