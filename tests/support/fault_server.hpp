#pragma once
// Starts tests/support/fault_server.py: a TLS server on 127.0.0.1 (free port) that answers every
// request with exactly the bytes it is given and ends the connection as told, recording the
// request bytes it received and the server name (SNI) each handshake carried.
//
//   test_support::FaultServer server({.answers = {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"},
//                                .ending = test_support::FaultServer::Ending::abrupt});
//   server.url("/file")            // "https://localhost:<port>/file"
//   server.recordedRequests()      // every request head received so far, byte for byte
//
// The k-th connection gets answers[k] (the last answer for every later one). The constructor
// returns once the server listens (at most ~10 s); the destructor stops it by its process id.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace veldrask::test_support {

class FaultServer {
public:
    enum class Ending {
        clean,   // TLS close_notify, then close
        abrupt,  // close without close_notify
        reset,   // TCP reset (SO_LINGER 0)
        keep,    // stay open until the client closes
    };
    struct Options {
        std::vector<std::string> answers;
        Ending ending = Ending::clean;
        std::size_t blockSize = 0;       // 0: the answer in one send
        double blockDelaySeconds = 0.0;  // pause before each block after the first
        std::string certificate = "server";  // a pair <name>.pem/<name>.key of <build>/tests/tls
        bool plain = false;              // no TLS at all: speaks plain TCP
    };

    explicit FaultServer(Options options);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return port_; }
    std::string host() const;                          // "localhost:<port>"
    std::string url(std::string_view path) const;        // "https://localhost:<port><path>"
    std::string numericUrl(std::string_view path) const;  // "https://127.0.0.1:<port><path>"

    // Every request head received so far, concatenated in arrival order.
    std::string recordedRequests() const;
    // The server names of the handshakes so far, one per line; "-" for a handshake without SNI.
    std::string recordedServerNames() const;

private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace veldrask::test_support
