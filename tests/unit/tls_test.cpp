// TLS of the HTTPS client: the certificate chain and host checks, server name indication, and
// the search for cacert.pem with the one default context of the run.
#include <gtest/gtest.h>

#include <string>

#include "http_test_helpers.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"
#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using Ending = testing::FaultServer::Ending;
using testing::failureOf;
using testing::finishes;

// The declared length of 2 ends the body after "ok", so a client need not wait for the connection
// to close.
const std::string okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Adds a served folder and the certificate set-up to the HTTP fixture. Clients take the default
// context, which trusts the test authority unless a test redirects the search.
class TlsTest : public testing::HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        testing::writeText(root / "file", "served");
    }
    void TearDown() override {
        // The search setting and the context both outlive a test. Left in place, they would hand
        // the next test folders that are already deleted, or a context trusting the wrong
        // authority.
        http::testing::clearCertificateSearch();
        http::testing::dropDefaultTlsContext();
    }
    // The own message of the TLS failure of a HEAD request.
    std::string handshakeFailure(const std::string& url) {
        http::HttpClient client(0, http::defaultTlsContext(), headers);
        std::string message = failureOf<TlsError>(client.head(url));
        // Checked while the client still exists, so the failure itself must have cleared the
        // registrations, not the client's destructor.
        EXPECT_EQ(eventLoop().registeredCount(), 0u);
        return message;
    }
    // Both the document root of the nginx servers and the folder that downloads are written to.
    testing::TempFolder root;
};

TEST_F(TlsTest, ACertificateFromAnotherAuthorityIsRejectedReadably) {
    testing::NginxServer server(root.path(), "", "other-ca-server");
    std::string message = handshakeFailure(server.url("/file"));
    EXPECT_NE(message.find("TLS handshake with localhost failed"), std::string::npos) << message;
    EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
    // The parenthesised part is the verification result, which tells an unknown issuer apart from
    // the name mismatches in the next test. All three parts have to be in the one message.
    EXPECT_NE(message.find("(unable to get local issuer certificate)"), std::string::npos) << message;
}

TEST_F(TlsTest, ACertificateForAnotherNameIsRejected) {
    // This certificate's chain is accepted, so the name check alone can cause the failure.
    testing::NginxServer server(root.path(), "", "other-name");
    std::string message = handshakeFailure(server.url("/file"));
    EXPECT_NE(message.find("(hostname mismatch)"), std::string::npos) << message;
    // A numeric address is checked against the certificate's addresses, which this one lacks.
    message = handshakeFailure(server.numericUrl("/file"));
    EXPECT_NE(message.find("(IP address mismatch)"), std::string::npos) << message;
}

TEST_F(TlsTest, ANameGoesOutAsServerNameIndicationANumericAddressDoesNot) {
    // The one listed answer serves both requests, so the two downloads differ only in how the host
    // is written.
    testing::FaultServer server({.answers = {okAnswer}, .ending = Ending::keep});
    http::HttpClient client(0, http::defaultTlsContext(), headers);
    ASSERT_TRUE(finishes(client.downloadFile(server.url("/a"), root / "a")));
    ASSERT_TRUE(finishes(client.downloadFile(server.numericUrl("/b"), root / "b")));
    client.close();
    EXPECT_EQ(testing::readText(root / "b"), "ok");
    // "-" stands for a handshake without a server name, as the TLS extension does not allow
    // literal addresses. The two entries also show that the second request made its own connection
    // instead of reusing the first, although both reach the same server.
    EXPECT_EQ(server.recordedServerNames(), "localhost\n-\n");
}

TEST_F(TlsTest, ARedirectToAnotherHostIsCheckedForThatHost) {
    testing::NginxServer wrongName(root.path(), "", "other-name");
    testing::FaultServer numeric({.answers = {okAnswer}, .ending = Ending::keep});
    // The target servers have to be running first, because their URLs are written into this
    // configuration. This server's own certificate is good for localhost, so a TLS failure below
    // can only come from the second hop.
    testing::NginxServer first(root.path(), "location = /to-wrong { return 302 " + wrongName.url("/file") +
                                                "; }\nlocation = /to-numeric { return 302 " +
                                                numeric.numericUrl("/n") + "; }");
    http::HttpClient client(5, http::defaultTlsContext(), headers);
    std::string message = failureOf<TlsError>(client.downloadFile(first.url("/to-wrong"), root / "wrong"));
    EXPECT_NE(message.find("hostname mismatch"), std::string::npos) << message;
    // The handshake fails before any body arrives, and the target file must not be left behind.
    EXPECT_FALSE(testing::fileExists(root / "wrong"));

    // The same client goes on working after the failed download.
    ASSERT_TRUE(finishes(client.downloadFile(first.url("/to-numeric"), root / "numeric")));
    EXPECT_EQ(testing::readText(root / "numeric"), "ok");
    // Had the name of the first host been carried over the redirect, "localhost" would be recorded
    // here.
    EXPECT_EQ(numeric.recordedServerNames(), "-\n");
    client.close();
}

TEST_F(TlsTest, AServerWithoutTlsFailsTheHandshake) {
    // The client's TLS greeting is met with bare HTTP text. No certificate is ever seen, so only
    // the general part of the message is checked below.
    testing::FaultServer server({.answers = {"HTTP/1.1 400 Bad Request\r\n\r\n"}, .plain = true});
    std::string message = handshakeFailure(server.url("/x"));
    EXPECT_NE(message.find("TLS handshake with localhost failed"), std::string::npos) << message;
}

TEST_F(TlsTest, WithoutCacertPemTheSetUpFailsAndTheNextOneTriesAgain) {
    testing::TempFolder beside, firstOnPath, secondOnPath;
    http::testing::setCertificateSearch(beside.path(), firstOnPath.path() + ":" + secondOnPath.path());
    // A context that already exists is returned without a new search, so it has to be dropped
    // before the changed folders can take effect.
    http::testing::dropDefaultTlsContext();
    try {
        http::defaultTlsContext();
        ADD_FAILURE() << "a context without authorities";
    } catch (const TlsError& e) {
        EXPECT_NE(e.ownMessage().find("cacert.pem"), std::string::npos) << e.ownMessage();
    }

    // One appears in the second directory on PATH: the next set-up finds it and verifies with it.
    testing::writeText(secondOnPath / "cacert.pem", testing::readText(testing::tlsFile("ca.pem")));
    // Nothing is dropped before this call: a failed set-up must not be remembered, or the file
    // added just now would go unnoticed.
    http::TlsContext& context = http::defaultTlsContext();
    EXPECT_EQ(context.caFile(), secondOnPath / "cacert.pem");
    EXPECT_EQ(&http::defaultTlsContext(), &context);  // one context for the run
    testing::NginxServer server(root.path());
    http::HttpClient client(0, context, headers);
    auto head = client.head(server.url("/file"));
    ASSERT_TRUE(finishes(head));
    // The path alone would not prove that the file was loaded; a completed handshake does.
    EXPECT_EQ(head.get().status, 200);
    client.close();
}

TEST_F(TlsTest, TheCacertPemBesideTheProgramComesBeforeThoseOnPath) {
    testing::TempFolder beside, onPath, laterOnPath;
    testing::writeText(beside / "cacert.pem", testing::readText(testing::tlsFile("ca.pem")));
    // The wrong authority sits between two copies of the right one, so a wrong choice shows in the
    // path and, further down, in the handshake.
    testing::writeText(onPath / "cacert.pem", testing::readText(testing::tlsFile("other-ca.pem")));
    testing::writeText(laterOnPath / "cacert.pem", testing::readText(testing::tlsFile("ca.pem")));
    // A directory on PATH that does not exist is passed over without an error.
    http::testing::setCertificateSearch(beside.path(), "/nonexistent:" + onPath.path() + ":" + laterOnPath.path());
    EXPECT_EQ(http::findCertificateAuthorities(), beside / "cacert.pem");

    // Without one beside the program, the first directory on PATH that holds one serves, and
    // a folder of that name does not count.
    testing::TempFolder besideWithFolder;
    // With a folder in place of the file, a check for mere existence would stop here and never
    // reach PATH.
    fs::createFolders(besideWithFolder / "cacert.pem");
    http::testing::setCertificateSearch(besideWithFolder.path(), "/nonexistent:" + onPath.path() + ":" + laterOnPath.path());
    EXPECT_EQ(http::findCertificateAuthorities(), onPath / "cacert.pem");
    // findCertificateAuthorities() only returns a path. The drop makes the next default context
    // load the file found there.
    http::testing::dropDefaultTlsContext();
    testing::NginxServer server(root.path());
    std::string message = handshakeFailure(server.url("/file"));  // trusts only the other CA
    // The server's certificate comes from the authority in laterOnPath, so a failure proves that
    // the search stopped at onPath and did not try the next file.
    EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
}

TEST_F(TlsTest, ACacertPemWithoutCertificatesFailsTheSetUp) {
    testing::TempFolder beside;
    // The file is found, so the search succeeds and it is the loading that has to fail.
    testing::writeText(beside / "cacert.pem", "not a certificate\n");
    http::testing::setCertificateSearch(beside.path(), "");
    http::testing::dropDefaultTlsContext();
    try {
        http::defaultTlsContext();
        ADD_FAILURE() << "a context without authorities";
    } catch (const TlsError& e) {
        // The full path in the message tells the user which file is bad, and the wording sets this
        // case apart from a search that finds nothing.
        EXPECT_NE(e.ownMessage().find("cannot load the trusted certificate authorities of " + (beside / "cacert.pem")),
                  std::string::npos)
            << e.ownMessage();
    }
}

}  // namespace
}  // namespace veldrask
