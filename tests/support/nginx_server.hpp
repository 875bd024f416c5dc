#pragma once
// A real nginx serving a folder over TLS on 127.0.0.1, for tests of the HTTPS client and of the
// procedures built on it.
//
//   test_support::NginxServer server(folder.path(), "location = /moved { return 302 /file; }");
//   server.url("/moved")   // "https://localhost:<port>/moved"
//
// - It listens on 127.0.0.1 at a free port, with the test certificates of tls_certificates.cmake
//   (by default server.pem/server.key: signed by the test CA that tests/cacert.pem holds, valid
//   for "localhost" and 127.0.0.1). Another pair of <build>/tests/tls can be named, such as
//   "other-ca-server" (signed by an untrusted CA) or "other-name" (valid only for other.invalid).
// - extraServerConfig is pasted inside the server block: locations, return, add_header, ...
// - Everything nginx writes (configuration, pid file, logs, temporary files) goes to a prefix
//   folder of its own under /tmp, removed by the destructor.
// - The constructor returns once nginx accepts connections (at most ~10 s, then it throws with
//   nginx's error log); it retries on another port when the chosen one was taken meanwhile.
// - The destructor stops nginx by its process id (SIGTERM, then SIGKILL after ~5 s).
#include <string>
#include <string_view>
#include <sys/types.h>

namespace veldrask::test_support {

class NginxServer {
public:
    explicit NginxServer(std::string root, std::string extraServerConfig = "",
                         std::string certificate = "server");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    // "localhost:<port>": the host[:port] form of the service host settings.
    std::string host() const;
    // "https://localhost:<port>" followed by path (which should start with "/").
    std::string url(std::string_view path) const;
    // The same with the numeric address: "https://127.0.0.1:<port>" followed by path.
    std::string numericUrl(std::string_view path) const;

    // What nginx has logged so far (access log: one line per request, in nginx's combined form
    // with "$request" quoted; error log).
    std::string accessLog() const;
    std::string errorLog() const;
    // Whether the access log comes to hold text within the time. nginx logs a request only once
    // its answer has gone out, so a client may hold the answer before the line is written.
    bool waitForAccessLog(std::string_view text, double seconds = 5.0) const;
    pid_t pid() const { return pid_; }

private:
    bool startOn(int port);
    void stop();

    std::string root_;
    std::string extra_;
    std::string certificate_;
    std::string prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace veldrask::test_support
