/*
 * Gives the paths of the test certificates, loads the TLS libraries once for the whole process,
 * and finds free ports for test servers.
 */
#include "support/tls_files.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/library_loading.hpp"

namespace veldrask::test_support {

std::string tlsFolder() { return std::string(VELDRASK_TEST_BINARY_DIR) + "/tests/tls"; }

std::string tlsFile(std::string_view name) { return tlsFolder() + "/" + std::string(name); }

// The static result is computed on the first call and kept, so a failed load is not tried again
// and later calls throw as well.
void loadTlsLibraries() {
    static const bool loaded = veldrask::loadTlsLibraries() == 0;
    if (!loaded) throw std::runtime_error("the TLS libraries could not be loaded");
}

// The port is released before it is returned, so another process may take it; a caller must be
// ready to retry, as NginxServer does.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then tells which port it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace veldrask::test_support
