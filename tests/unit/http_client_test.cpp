// The HTTPS client against a real nginx over TLS on loopback: HEAD answers, redirects and their
// limit, downloads into files, error answers, progress, and what stays registered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "http_test_helpers.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::failureOf;
using test_support::finishes;
using test_support::HttpTest;

std::string randomBytes(std::size_t size) {
    // The size is also the seed, so the same size gives the same bytes in each run.
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A chain of redirects /<name>1 -> /<name>2 -> ... -> /<name><length> -> /file.
std::string redirectChain(const std::string& name, int length) {
    std::string config;
    for (int i = 1; i <= length; ++i) {
        // The last step leaves the chain: for "five" and 5, /five1 to /five4 lead to the next
        // number and /five5 leads to /file. That is five redirects and six requests.
        std::string next = i == length ? "/file" : "/" + name + std::to_string(i + 1);
        // Odd steps send an absolute location, even ones a path alone.
        config += "location = /" + name + std::to_string(i) + " { " + (i % 2 == 0 ? "absolute_redirect off; " : "") +
                  "return 302 " + next + "; }\n";
    }
    return config;
}

class HttpClientTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        test_support::writeText(root / "file", fileContent);
        test_support::writeText(root / "empty", "");
    }
    test_support::TempFolder root;
    test_support::TempFolder work;
    std::string fileContent = "the file's content\n";
};

TEST_F(HttpClientTest, HeadGivesTheHeaderBlockOfTheFirstAnswerWithLimitZero) {
    test_support::NginxServer server(root.path(),
                                "location = /latest { add_header X-Spaced \"  padded value  \"; "
                                "return 302 https://example.invalid/Ostrell/runs/1234; }");
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto answer = client.head(server.url("/latest"));
    ASSERT_TRUE(finishes(answer));
    const http::Response& response = answer.get();
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.reason, "Moved Temporarily");
    EXPECT_EQ(response.headers.value("Location"), "https://example.invalid/Ostrell/runs/1234");
    EXPECT_EQ(response.headers.value("LOCATION"), "https://example.invalid/Ostrell/runs/1234");
    EXPECT_EQ(response.headers.value("x-spaced"), "padded value");
    EXPECT_TRUE(server.waitForAccessLog("\"HEAD /latest HTTP/1.1\""));
    EXPECT_EQ(server.accessLog().find("/runs/1234"), std::string::npos);  // not followed
    client.close();
}

TEST_F(HttpClientTest, AMissingHeaderIsAKeyErrorNamingIt) {
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto answer = client.head(server.url("/file"));
    ASSERT_TRUE(finishes(answer));
    EXPECT_EQ(answer.get().status, 200);
    EXPECT_EQ(answer.get().headers.value("content-length"), std::to_string(fileContent.size()));
    try {
        answer.get().headers.value("location");
        ADD_FAILURE() << "no failure";
    } catch (const KeyError& e) {
        EXPECT_EQ(e.ownMessage(), "key not found: location");
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
    test_support::NginxServer server(root.path(), redirectChain("five", 5) + redirectChain("six", 6));
    http::HttpClient client(5, http::defaultTlsContext(), headers);

    // Five redirects with a limit of five: the sixth answer is the file.
    std::string five = work / "five";
    ASSERT_TRUE(finishes(client.downloadFile(server.url("/five1"), five)));
    EXPECT_EQ(test_support::readText(five), fileContent);

    // Six: the sixth answer, itself a redirect, is final; its body is what the file gets.
    std::string six = work / "six";
    auto download = client.downloadFile(server.url("/six1"), six);
    ASSERT_TRUE(finishes(download));
    download.get();
    EXPECT_NE(test_support::readText(six).find("302 Found"), std::string::npos);
    EXPECT_TRUE(server.waitForAccessLog("GET /six6 "));
    std::string log = server.accessLog();
    EXPECT_EQ(log.find("GET /file HTTP/1.1\" 200"), log.rfind("GET /file HTTP/1.1\" 200"));  // fetched once only

    // HEAD follows as well, and limit 0 gives the redirect itself.
    auto head = client.head(server.url("/five1"));
    ASSERT_TRUE(finishes(head));
    EXPECT_EQ(head.get().status, 200);
    http::HttpClient noRedirects(0, http::defaultTlsContext(), headers);
    auto first = noRedirects.head(server.url("/five1"));
    ASSERT_TRUE(finishes(first));
    EXPECT_EQ(first.get().status, 302);
    EXPECT_EQ(first.get().headers.value("location"), server.url("/five2"));
    client.close();
    noRedirects.close();
}

TEST_F(HttpClientTest, ARedirectToPlainHttpIsRefused) {
    test_support::NginxServer server(root.path(), "location = /plain { return 302 http://localhost:1/file; }");
    http::HttpClient client(5, http::defaultTlsContext(), headers);
    std::string path = work / "plain";
    std::string message = failureOf<ValueError>(client.downloadFile(server.url("/plain"), path));
    EXPECT_NE(message.find("http://localhost:1/file"), std::string::npos) << message;
    EXPECT_FALSE(test_support::fileExists(path));
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
}

TEST_F(HttpClientTest, AnErrorAnswerFailsWithItsStatusBeforeTheFileIsCreated) {
    test_support::NginxServer server(root.path(), "location = /broken { return 500; }\nlocation = /gone { return 302 /missing; }");
    struct Case {
        const char* path;
        const char* message;
    };
    for (const Case& c : {Case{"/missing", "404 Not Found"}, Case{"/broken", "500 Internal Server Error"},
                          Case{"/gone", "404 Not Found"}}) {
        http::HttpClient client(5, http::defaultTlsContext(), headers);
        std::string path = work / "answer";
        auto download = client.downloadFile(server.url(c.path), path);
        EXPECT_EQ(failureOf<http::HttpStatusError>(download), c.message);
        EXPECT_FALSE(test_support::fileExists(path)) << c.path;
        try {
            download.get();
        } catch (const Failure& failure) {
            EXPECT_FALSE(failure.isDefect());
        }
        client.close();
    }
}

TEST_F(HttpClientTest, ADownloadReplacesTheFileWithTheWholeBody) {
    std::string big = randomBytes(5 * 1024 * 1024 + 123);
    test_support::writeText(root / "big", big);
    test_support::NginxServer server(root.path());
    std::string path = work / "big";
    test_support::writeText(path, std::string(10 * 1024 * 1024, 'x'));  // longer than the body: truncated

    http::HttpClient client(0, http::defaultTlsContext(), headers);
    std::vector<std::int64_t> totals, received, recent;
    client.onProgress = [&](std::int64_t t, std::int64_t r, std::int64_t n) {
        totals.push_back(t);
        received.push_back(r);
        recent.push_back(n);
        return completedFuture();
    };
    auto download = client.downloadFile(server.url("/big"), path);
    ASSERT_TRUE(finishes(download, 30));
    download.get();
    EXPECT_TRUE(test_support::readText(path) == big);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(received.front(), recent.front());  // the first block reports, alone
    EXPECT_GT(received.front(), 0);
    client.close();

    // An empty body gives an empty file, with no report at all.
    totals.clear();
    http::HttpClient second(0, http::defaultTlsContext(), headers);
    second.onProgress = client.onProgress;
    ASSERT_TRUE(finishes(second.downloadFile(server.url("/empty"), path)));
    EXPECT_EQ(test_support::readText(path), "");
    EXPECT_TRUE(totals.empty());
    second.close();
}

// A body whose bytes are all at hand still advances one block a poll, so that the polls, and the
// frames between them, go on during a fast download: n blocks take n polls at least, and a poll
// adds at most one gathered write (two blocks, plus the block it read) to the file.
TEST_F(HttpClientTest, ADownloadTakesAPollForEveryBlock) {
    const std::size_t blocks = 32;
    const std::string body = randomBytes(blocks * http::downloadBlockBytes - 100);
    test_support::writeText(root / "blocks", body);
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    const std::string path = work / "blocks";
    auto download = client.downloadFile(server.url("/blocks"), path);

    std::size_t polls = 0, written = 0, largestGrowth = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!download.finished() && std::chrono::steady_clock::now() < deadline) {
        eventLoop().poll(10);
        ++polls;
        struct stat info;
        const std::size_t size = ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
        largestGrowth = std::max(largestGrowth, size - written);
        written = size;
    }
    ASSERT_TRUE(download.finished());
    download.get();
    EXPECT_TRUE(test_support::readText(path) == body);
    EXPECT_GE(polls, blocks);
    EXPECT_LE(largestGrowth, 3 * http::downloadBlockBytes);
    client.close();
}

TEST_F(HttpClientTest, TheClientWaitsForTheProgressCallbackBeforeReadingOn) {
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    Promise<void> held;
    int calls = 0;
    client.onProgress = [&](std::int64_t, std::int64_t, std::int64_t) {
        ++calls;
        return held.future();
    };
    std::string path = work / "held";
    auto download = client.downloadFile(server.url("/file"), path);
    EXPECT_TRUE(test_support::runUntilFinished(download, 0.3) == false);  // held by the callback
    EXPECT_EQ(calls, 1);
    held.complete();
    ASSERT_TRUE(finishes(download));
    download.get();
    EXPECT_EQ(test_support::readText(path), fileContent);
    client.close();
}

TEST_F(HttpClientTest, ADroppedClientLeavesItsConnectionOpenAndRegistered) {
    test_support::NginxServer server(root.path());
    {
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        auto answer = client.head(server.url("/file"));
        ASSERT_TRUE(finishes(answer));
        EXPECT_EQ(answer.get().status, 200);
    }
    EXPECT_EQ(eventLoop().registeredCount(), 1u);
    EXPECT_NO_THROW(eventLoop().poll(20));  // waits out its time-out instead of raising

    // A second client's lookup opens a second connection.
    {
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        ASSERT_TRUE(finishes(client.head(server.url("/file"))));
    }
    EXPECT_EQ(eventLoop().registeredCount(), 2u);
}

TEST_F(HttpClientTest, AClientDroppedWhileItsRequestRunsStillAnswersAndKeepsTheConnection) {
    test_support::NginxServer server(root.path());
    Future<http::Response> answer;
    {
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        answer = client.head(server.url("/file"));
    }
    ASSERT_TRUE(finishes(answer));
    EXPECT_EQ(answer.get().status, 200);
    EXPECT_EQ(eventLoop().registeredCount(), 1u);
    EXPECT_NO_THROW(eventLoop().poll(20));
}

TEST_F(HttpClientTest, ClosingTheClientEndsAndUnregistersItsConnection) {
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    ASSERT_TRUE(finishes(client.head(server.url("/file"))));
    EXPECT_EQ(eventLoop().registeredCount(), 1u);
    client.close();
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
    EXPECT_THROW(eventLoop().poll(0), IOError);
    client.close();  // closing again is harmless
}

TEST_F(HttpClientTest, AnUnresolvableHostFailsInsideTheStartingCallWithNothingRegistered) {
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto answer = client.head("https://no-such-host.invalid/x");
    ASSERT_TRUE(answer.finished());
    EXPECT_TRUE(answer.failed());
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
    EXPECT_THROW(answer.get(), OSError);
    auto download = client.downloadFile("https://no-such-host.invalid/x", work / "never");
    ASSERT_TRUE(download.finished());
    EXPECT_THROW(download.get(), OSError);
    EXPECT_FALSE(test_support::fileExists(work / "never"));
}

TEST_F(HttpClientTest, AStartedRequestIsRegisteredAndConnectingWhenTheCallReturns) {
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto answer = client.head(server.url("/file"));
    EXPECT_FALSE(answer.finished());
    EXPECT_EQ(eventLoop().registeredCount(), 1u);
    ASSERT_TRUE(finishes(answer));
    client.close();
}

TEST_F(HttpClientTest, ARefusedConnectionFailsAndUnregisters) {
    int port = test_support::freeLoopbackPort();
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto answer = client.head("https://127.0.0.1:" + std::to_string(port) + "/x");
    std::string message = failureOf<OSError>(answer);
    EXPECT_NE(message.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << message;
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
}

TEST_F(HttpClientTest, AddressesOtherThanHttpsAreValueErrorsInTheFuture) {
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    // The last address has no scheme at all. All three calls return normally and leave the failure
    // in a future that has already finished, with no connection opened.
    for (const char* address : {"http://localhost/x", "ftp://localhost/x", "localhost/x"}) {
        auto answer = client.head(address);
        ASSERT_TRUE(answer.finished());
        EXPECT_THROW(answer.get(), ValueError) << address;
    }
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
}

}  // namespace
}  // namespace veldrask
