#pragma once
// Where the tests find the TLS material that the build makes (tls_certificates.cmake), and the
// one-time loading of the TLS libraries that the program does at start.
#include <string>
#include <string_view>

namespace veldrask::test_support {

// The folder of the test certificates: <build>/tests/tls.
std::string tlsFolder();
// The path of one file there, e.g. tlsFile("ca.pem").
std::string tlsFile(std::string_view name);

// Loads libcrypto and libssl and resolves the functions the TLS layer calls, as start-up does;
// fails the calling test (gtest fatal failure via exception) when they cannot be loaded.
void loadTlsLibraries();

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
int freeLoopbackPort();

}  // namespace veldrask::test_support
