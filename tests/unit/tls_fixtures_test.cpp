// The TLS test fixtures that the HTTPS tests stand on: checked with curl as an outside client.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

namespace veldrask {
namespace {

// The command goes through a shell, so arguments with spaces need their own quotes. Curl's exit
// status is not reported: `-s` silences its error messages, so a failed transfer shows only as
// output that differs from the expected body. The time limit keeps a stuck server from hanging the
// test.
std::string curl(const std::string& arguments) {
    std::string command = "curl -s --max-time 10 " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(TlsFixturesTest, NginxServesTheRootOverTlsWithTheTestCertificateAuthority) {
    test_support::TempFolder root;
    test_support::writeText(root / "hello.txt", "hello over tls");
    test_support::NginxServer server(root.path(), "location = /moved { return 302 /hello.txt; }");
    EXPECT_EQ(curl("--cacert " + test_support::tlsFile("ca.pem") + " " + server.url("/hello.txt")), "hello over tls");
    EXPECT_EQ(curl("--cacert " + test_support::tlsFile("ca.pem") + " " + server.numericUrl("/hello.txt")), "hello over tls");
    // `-L` follows the 302 to /hello.txt; without it curl would print the body of the redirect
    // answer.
    EXPECT_EQ(curl("-L --cacert " + test_support::tlsFile("ca.pem") + " " + server.url("/moved")), "hello over tls");
    // Without the test CA the certificate is not trusted.
    EXPECT_NE(curl("--cacert /etc/ssl/certs/ca-certificates.crt " + server.url("/hello.txt")), "hello over tls");
    EXPECT_TRUE(server.waitForAccessLog("GET /hello.txt"));
}

TEST(TlsFixturesTest, TheCertificateAuthorityLiesBesideTheTestProgram) {
    // Compared by content, so a stale copy beside the program is noticed too.
    EXPECT_EQ(test_support::readText(std::string(VELDRASK_TEST_BINARY_DIR) + "/tests/cacert.pem"),
              test_support::readText(test_support::tlsFile("ca.pem")));
}

TEST(TlsFixturesTest, NegativeCertificatesAreRejectedForLocalhost) {
    test_support::TempFolder root;
    test_support::writeText(root / "f", "x");
    // The first certificate comes from an authority that ca.pem does not hold; the second does not
    // name localhost. Either way the body "x" must not arrive.
    for (const char* certificate : {"other-ca-server", "other-name"}) {
        test_support::NginxServer server(root.path(), "", certificate);
        EXPECT_NE(curl("--cacert " + test_support::tlsFile("ca.pem") + " " + server.url("/f")), "x") << certificate;
    }
}

TEST(TlsFixturesTest, TheFaultServerSendsItsAnswerAndRecordsTheRequest) {
    // Content-Length matches the five bytes of "fault", so curl knows where the body ends.
    test_support::FaultServer server({.answers = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfault"}});
    EXPECT_EQ(curl("--cacert " + test_support::tlsFile("ca.pem") + " -H 'X-Probe: 1' " + server.url("/probe")), "fault");
    std::string request = server.recordedRequests();
    // `rfind` with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(request.rfind("GET /probe HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("X-Probe: 1\r\n"), std::string::npos);
    // One line is recorded per connection, so this also shows that curl connected once.
    EXPECT_EQ(server.recordedServerNames(), "localhost\n");
}

}  // namespace
}  // namespace veldrask
