// The HTTPS client against a server that answers with exactly the bytes a test gives it: the
// request on the wire, header rules, body framings, and broken, cut, slow and hostile answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_test_helpers.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"
#include "support/fault_server.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using Ending = test_support::FaultServer::Ending;
using test_support::failureOf;
using test_support::finishes;

// The explicit length of 0 marks the end of the answer, so the client can finish a download with
// an empty file and reuse the connection without waiting for a close.
const std::string emptyRedirect = "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n";

class HttpFaultsTest : public test_support::HttpTest {
protected:
    test_support::TempFolder work;

    // Downloads from a server giving `answer` and ending as told; returns the download future.
    Future<void> download(test_support::FaultServer& server, http::HttpClient& client, const std::string& name) {
        return client.downloadFile(server.url("/" + name), work / name);
    }
};

TEST_F(HttpFaultsTest, TheRequestsGoOutExactlyAsSpecifiedOnTheWire) {
    test_support::FaultServer server({.answers = {emptyRedirect}, .ending = Ending::keep});
    http::HttpClient client(0, http::defaultTlsContext(), headers);

    auto head = client.head(server.url("/Ostrell/quenth-varo/actions/runs/latest"));
    ASSERT_TRUE(finishes(head));
    EXPECT_EQ(head.get().status, 302);
    auto get = client.downloadFile(server.numericUrl("/v3/binary/latest?x=1#part"), work / "get");
    ASSERT_TRUE(finishes(get));
    get.get();
    client.close();

    const std::string port = std::to_string(server.port());
    EXPECT_EQ(server.recordedRequests(),
              "HEAD /Ostrell/quenth-varo/actions/runs/latest HTTP/1.1\r\n"
              "Host: localhost:" + port + "\r\n"
              "Connection: Keep-Alive\r\n"
              "user-agent: VELDRASK/1.0\r\n"
              "\r\n"
              "GET /v3/binary/latest?x=1 HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + port + "\r\n"
              "Connection: Keep-Alive\r\n"
              "user-agent: VELDRASK/1.0\r\n"
              "\r\n");
}

TEST_F(HttpFaultsTest, TheDefaultUserAgentGoesOnlyWithoutOneInTheHeaderSet) {
    test_support::FaultServer server({.answers = {emptyRedirect}});
    http::HeaderSet own;
    own.add("X-Multi", "a");
    own.add("x-MULTI", "b");
    http::HttpClient client(0, http::defaultTlsContext(), own);
    ASSERT_TRUE(finishes(client.head(server.url("/"))));
    // The header set is referred to, not copied: a later change goes out with the next request.
    own.set("User-Agent", "Later/2");
    ASSERT_TRUE(finishes(client.head(server.url("/"))));
    client.close();
    const std::string host = "Host: localhost:" + std::to_string(server.port()) + "\r\n";
    EXPECT_EQ(server.recordedRequests(),
              "HEAD / HTTP/1.1\r\n" + host + "Connection: Keep-Alive\r\nx-multi: a\r\nx-multi: b\r\n"
              "user-agent: veldrask-http/1.0\r\n\r\n"
              "HEAD / HTTP/1.1\r\n" + host + "Connection: Keep-Alive\r\nx-multi: a\r\nx-multi: b\r\n"
              "user-agent: Later/2\r\n\r\n");
}

TEST_F(HttpFaultsTest, TheLocationIsFoundInAnyLetterCaseAndTheFirstOfTwoServes) {
    for (const char* name : {"Location", "location", "LOCATION", "lOcAtIoN"}) {
        test_support::FaultServer server({.answers = {std::string("HTTP/1.1 302 Found\r\n") + name +
                                                 ":   https://h/runs/1234  \r\nX-Other: 1\r\nLocation: second\r\r\n"
                                                 "Content-Length: 0\r\n\r\n"}});
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        auto head = client.head(server.url("/latest"));
        ASSERT_TRUE(finishes(head));
        const http::HeaderSet& answer = head.get().headers;
        EXPECT_EQ(answer.value("location"), "https://h/runs/1234") << name;
        EXPECT_EQ(answer.value("Location"), "https://h/runs/1234") << name;
        ASSERT_NE(answer.find("LOCATION"), nullptr);
        EXPECT_EQ(*answer.find("LOCATION"), (std::vector<std::string>{"https://h/runs/1234", "second"}));
        client.close();
    }
}

TEST_F(HttpFaultsTest, BodiesOfEveryFramingArriveWhole) {
    struct Case {
        const char* name;
        std::string answer;
        Ending ending;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"chunked with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
         "7;ext=\"v\"\r\nchunked\r\n1a\r\n body with a trailer after\r\n0\r\nX-Checksum: abc\r\n\r\n",
         Ending::keep, "chunked body with a trailer after"},
        {"up to a close without close_notify", "HTTP/1.1 200 OK\r\n\r\nends with the connection", Ending::abrupt,
         "ends with the connection"},
        {"up to a clean close", "HTTP/1.0 200 OK\r\n\r\nends cleanly", Ending::clean, "ends cleanly"},
        {"a length, then a close without close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsix ok",
         Ending::abrupt, "six ok"},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
         Ending::keep, "final"},
        {"a redirect answer's body, the limit being 0",
         "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved", Ending::keep, "moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FaultServer server({.answers = {c.answer}, .ending = c.ending});
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        auto done = download(server, client, "body");
        ASSERT_TRUE(finishes(done));
        EXPECT_NO_THROW(done.get());
        EXPECT_EQ(test_support::readText(work / "body"), c.body);
        client.close();
    }
}

TEST_F(HttpFaultsTest, BrokenBodiesAreRecoverableFailuresAndKeepWhatArrived) {
    struct Case {
        const char* name;
        std::string answer;
        Ending ending;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"cut midway", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nforty bytes of a hundred announced......",
         Ending::abrupt, "forty bytes of a hundred announced......"},
        {"short with a clean TLS close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", Ending::clean, "short"},
        {"a chunked body cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part",
         Ending::clean, "only part"},
        {"a chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfour\r\n",
         Ending::abrupt, "four"},
        {"malformed chunk framing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfourXX0\r\n\r\n",
         Ending::keep, "four"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FaultServer server({.answers = {c.answer}, .ending = c.ending});
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        failureOf<ProtocolError>(download(server, client, "cut"));
        EXPECT_EQ(test_support::readText(work / "cut"), c.kept);
        EXPECT_EQ(eventLoop().registeredCount(), 0u);
        client.close();
    }
}

TEST_F(HttpFaultsTest, AResetConnectionIsARecoverableFailure) {
    test_support::FaultServer server(
        {.answers = {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'r')}, .ending = Ending::reset});
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    auto done = download(server, client, "reset");
    ASSERT_TRUE(finishes(done));
    try {
        done.get();
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_FALSE(failure.isDefect()) << failure.what();
    }
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
}

TEST_F(HttpFaultsTest, BrokenHeadsAreProtocolErrorsAndTheConnectionIsClosed) {
    struct Case {
        const char* name;
        std::string answer;
        Ending ending;
    };
    const std::vector<Case> cases = {
        {"a malformed status line", "HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n", Ending::keep},
        {"a malformed header line", "HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0\r\n\r\n", Ending::keep},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", Ending::abrupt},
        {"binary garbage", std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), Ending::keep},
        {"nothing before the close", "", Ending::clean},
        {"a head cut short", "HTTP/1.1 200 OK\r\nContent-Le", Ending::abrupt},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", Ending::keep},
        {"an endless header block", "HTTP/1.1 200 OK\r\n" + std::string(200 * 1024, 'h'), Ending::keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FaultServer server({.answers = {c.answer}, .ending = c.ending});
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        std::string path = work / "never";
        failureOf<ProtocolError>(client.downloadFile(server.url("/x"), path));
        EXPECT_FALSE(test_support::fileExists(path));
        EXPECT_EQ(eventLoop().registeredCount(), 0u);
        if (std::string(c.name) != "two different lengths") {
            failureOf<ProtocolError>(client.head(server.url("/x")));
            EXPECT_EQ(eventLoop().registeredCount(), 0u);
        }
    }
}

TEST_F(HttpFaultsTest, ASlowBodyReportsItsFirstBlockThenAtMostOnceASecondAndNothingAtTheEnd) {
    // Five blocks of 4000 bytes, 0.4 s apart: reports after the first block and after the first
    // block that comes a whole second later; the last block comes 0.4 s after that and reports
    // nothing (0.6 s short of a second, so a loaded machine's late blocks still fall inside).
    const std::size_t block = 4000;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    std::size_t headSize = head.size() + 5 + 4;
    std::size_t bodySize = 5 * block - headSize;
    std::string answer = head + std::to_string(bodySize) + "\r\n\r\n";
    ASSERT_EQ(answer.size(), headSize);
    answer += std::string(bodySize, 'p');

    test_support::FaultServer server({.answers = {answer}, .ending = Ending::keep, .blockSize = block, .blockDelaySeconds = 0.4});
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    struct Report {
        std::int64_t total, received, recent;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Report> reports;
    client.onProgress = [&](std::int64_t total, std::int64_t received, std::int64_t recent) {
        reports.push_back({total, received, recent, std::chrono::steady_clock::now()});
        return completedFuture();
    };
    auto done = download(server, client, "slow");
    ASSERT_TRUE(finishes(done));
    done.get();
    EXPECT_EQ(test_support::readText(work / "slow").size(), bodySize);

    ASSERT_EQ(reports.size(), 2u);
    const auto total = static_cast<std::int64_t>(bodySize);
    const auto firstBlock = static_cast<std::int64_t>(block - headSize);
    EXPECT_EQ(reports[0].total, total);
    EXPECT_EQ(reports[0].received, firstBlock);
    EXPECT_EQ(reports[0].recent, firstBlock);
    EXPECT_EQ(reports[1].total, total);
    EXPECT_GE(reports[1].received, firstBlock + 3 * static_cast<std::int64_t>(block));
    EXPECT_EQ(reports[1].recent, reports[1].received - reports[0].received);
    EXPECT_LT(reports[1].received, total);  // the end brought no report of its own
    EXPECT_GE(reports[1].at - reports[0].at, std::chrono::milliseconds(999));
    client.close();
}

}  // namespace
}  // namespace veldrask
