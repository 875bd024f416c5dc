// TLS of the HTTPS client: the certificate chain and host checks, server name indication, the
// search for cacert.pem with the one default context of the run, and reads one a poll.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http_test_helpers.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"
#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using Ending = test_support::FaultServer::Ending;
using test_support::failureOf;
using test_support::finishes;

// The declared length of 2 ends the body after "ok", so a client need not wait for the connection
// to close.
const std::string okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class TlsTest : public test_support::HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        test_support::writeText(root / "file", "served");
    }
    void TearDown() override {
        http::test_hooks::clearCertificateSearch();
        http::test_hooks::dropDefaultTlsContext();
    }
    // The own message of the TLS failure of a HEAD request.
    std::string handshakeFailure(const std::string& url) {
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        std::string message = failureOf<TlsError>(client.head(url));
        EXPECT_EQ(eventLoop().registeredCount(), 0u);
        return message;
    }
    test_support::TempFolder root;
};

TEST_F(TlsTest, ACertificateFromAnotherAuthorityIsRejectedReadably) {
    test_support::NginxServer server(root.path(), "", "other-ca-server");
    std::string message = handshakeFailure(server.url("/file"));
    EXPECT_NE(message.find("TLS handshake with localhost failed"), std::string::npos) << message;
    EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
    EXPECT_NE(message.find("(unable to get local issuer certificate)"), std::string::npos) << message;
}

TEST_F(TlsTest, ACertificateForAnotherNameIsRejected) {
    test_support::NginxServer server(root.path(), "", "other-name");
    std::string message = handshakeFailure(server.url("/file"));
    EXPECT_NE(message.find("(hostname mismatch)"), std::string::npos) << message;
    // A numeric address is checked against the certificate's addresses, which this one lacks.
    message = handshakeFailure(server.numericUrl("/file"));
    EXPECT_NE(message.find("(IP address mismatch)"), std::string::npos) << message;
}

TEST_F(TlsTest, ANameGoesOutAsServerNameIndicationANumericAddressDoesNot) {
    test_support::FaultServer server({.answers = {okAnswer}, .ending = Ending::keep});
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    ASSERT_TRUE(finishes(client.downloadFile(server.url("/a"), root / "a")));
    ASSERT_TRUE(finishes(client.downloadFile(server.numericUrl("/b"), root / "b")));
    client.close();
    EXPECT_EQ(test_support::readText(root / "b"), "ok");
    EXPECT_EQ(server.recordedServerNames(), "localhost\n-\n");
}

TEST_F(TlsTest, ARedirectToAnotherHostIsCheckedForThatHost) {
    test_support::NginxServer wrongName(root.path(), "", "other-name");
    test_support::FaultServer numeric({.answers = {okAnswer}, .ending = Ending::keep});
    test_support::NginxServer first(root.path(), "location = /to-wrong { return 302 " + wrongName.url("/file") +
                                                "; }\nlocation = /to-numeric { return 302 " +
                                                numeric.numericUrl("/n") + "; }");
    http::HttpClient client(5, http::defaultTlsContext(), headers);
    std::string message = failureOf<TlsError>(client.downloadFile(first.url("/to-wrong"), root / "wrong"));
    EXPECT_NE(message.find("hostname mismatch"), std::string::npos) << message;
    EXPECT_FALSE(test_support::fileExists(root / "wrong"));

    ASSERT_TRUE(finishes(client.downloadFile(first.url("/to-numeric"), root / "numeric")));
    EXPECT_EQ(test_support::readText(root / "numeric"), "ok");
    EXPECT_EQ(numeric.recordedServerNames(), "-\n");
    client.close();
}

TEST_F(TlsTest, AServerWithoutTlsFailsTheHandshake) {
    test_support::FaultServer server({.answers = {"HTTP/1.1 400 Bad Request\r\n\r\n"}, .plain = true});
    std::string message = handshakeFailure(server.url("/x"));
    EXPECT_NE(message.find("TLS handshake with localhost failed"), std::string::npos) << message;
}

// A connected non-blocking socket to 127.0.0.1:port, registered with the event loop; -1 when
// the connection is refused.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    eventLoop().registerHandle(fd);
    return fd;
}

// Reads until `whole` holds, each read started from the previous one's continuation as the HTTP
// client does; notes the number of the poll in which each read completed.
Future<void> readUntil(http::TlsStream& stream, std::size_t capacity, std::function<bool(const std::string&)> whole,
                       const int& poll, std::vector<int>& completedIn, std::string& received) {
    std::string buffer(capacity, '\0');
    while (!whole(received)) {
        std::size_t got = co_await stream.read(buffer.data(), capacity);
        if (got == 0) throw ProtocolError("the stream ended early");
        completedIn.push_back(poll);
        received.append(buffer, 0, got);
    }
}

// The answer (some 40 kB) arrives whole in OpenSSL's read-ahead buffer; reads of 1000 bytes then
// take it from there while the socket, kept open, stays silent. Each of them still completes in
// a poll of its own, and none waits for the socket to announce bytes it will never announce.
TEST_F(TlsTest, ReadsCompleteOneAPollAlsoFromTheBytesOpenSslHolds) {
    std::string content;
    for (int i = 0; content.size() < 40'000; ++i) content += std::to_string(i * 7919) + ' ';
    test_support::writeText(root / "held", content);
    test_support::NginxServer server(root.path());
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    {
        http::TlsStream stream(http::defaultTlsContext(), fd, "localhost");
        ASSERT_TRUE(finishes(stream.handshake()));
        ASSERT_TRUE(finishes(stream.write("GET /held HTTP/1.1\r\nHost: localhost\r\n\r\n")));

        const std::size_t capacity = 1000;
        auto whole = [&](const std::string& bytes) {
            auto end = bytes.find("\r\n\r\n");
            return end != std::string::npos && bytes.size() - (end + 4) >= content.size();
        };
        int poll = 0;
        std::vector<int> completedIn;
        std::string received;
        auto reading = readUntil(stream, capacity, whole, poll, completedIn, received);
        EXPECT_FALSE(reading.finished());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reading.finished() && std::chrono::steady_clock::now() < deadline) {
            ++poll;
            eventLoop().poll(10);
        }
        ASSERT_TRUE(reading.finished()) << "stalled after " << received.size() << " bytes";
        reading.get();
        EXPECT_EQ(received.substr(received.size() - content.size()), content);
        EXPECT_GE(completedIn.size(), received.size() / capacity);
        EXPECT_EQ(std::adjacent_find(completedIn.begin(), completedIn.end()), completedIn.end())
            << "a poll completed two reads";
    }
    eventLoop().unregisterHandle(fd);
    ::close(fd);
}

TEST_F(TlsTest, WithoutCacertPemTheSetUpFailsAndTheNextOneTriesAgain) {
    test_support::TempFolder beside, firstOnPath, secondOnPath;
    http::test_hooks::setCertificateSearch(beside.path(), firstOnPath.path() + ":" + secondOnPath.path());
    http::test_hooks::dropDefaultTlsContext();
    try {
        http::defaultTlsContext();
        ADD_FAILURE() << "a context without authorities";
    } catch (const TlsError& e) {
        EXPECT_NE(e.ownMessage().find("cacert.pem"), std::string::npos) << e.ownMessage();
    }

    // One appears in the second directory on PATH: the next set-up finds it and verifies with it.
    test_support::writeText(secondOnPath / "cacert.pem", test_support::readText(test_support::tlsFile("ca.pem")));
    http::TlsContext& context = http::defaultTlsContext();
    EXPECT_EQ(context.caFile(), secondOnPath / "cacert.pem");
    EXPECT_EQ(&http::defaultTlsContext(), &context);  // one context for the run
    test_support::NginxServer server(root.path());
    http::HttpClient client(0, context, headers);
    auto head = client.head(server.url("/file"));
    ASSERT_TRUE(finishes(head));
    EXPECT_EQ(head.get().status, 200);
    client.close();
}

TEST_F(TlsTest, TheCacertPemBesideTheProgramComesBeforeThoseOnPath) {
    test_support::TempFolder beside, onPath, laterOnPath;
    test_support::writeText(beside / "cacert.pem", test_support::readText(test_support::tlsFile("ca.pem")));
    test_support::writeText(onPath / "cacert.pem", test_support::readText(test_support::tlsFile("other-ca.pem")));
    test_support::writeText(laterOnPath / "cacert.pem", test_support::readText(test_support::tlsFile("ca.pem")));
    http::test_hooks::setCertificateSearch(beside.path(), "/nonexistent:" + onPath.path() + ":" + laterOnPath.path());
    EXPECT_EQ(http::findCertificateAuthorities(), beside / "cacert.pem");

    // Without one beside the program, the first directory on PATH that holds one serves, and
    // a folder of that name does not count.
    test_support::TempFolder besideWithFolder;
    fs::createFolders(besideWithFolder / "cacert.pem");
    http::test_hooks::setCertificateSearch(besideWithFolder.path(), "/nonexistent:" + onPath.path() + ":" + laterOnPath.path());
    EXPECT_EQ(http::findCertificateAuthorities(), onPath / "cacert.pem");
    http::test_hooks::dropDefaultTlsContext();
    test_support::NginxServer server(root.path());
    std::string message = handshakeFailure(server.url("/file"));  // trusts only the other CA
    EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
}

TEST_F(TlsTest, ACacertPemWithoutCertificatesFailsTheSetUp) {
    test_support::TempFolder beside;
    test_support::writeText(beside / "cacert.pem", "not a certificate\n");
    http::test_hooks::setCertificateSearch(beside.path(), "");
    http::test_hooks::dropDefaultTlsContext();
    try {
        http::defaultTlsContext();
        ADD_FAILURE() << "a context without authorities";
    } catch (const TlsError& e) {
        EXPECT_NE(e.ownMessage().find("cannot load the trusted certificate authorities of " + (beside / "cacert.pem")),
                  std::string::npos)
            << e.ownMessage();
    }
}

}  // namespace
}  // namespace veldrask
