/*
 * Runs a real nginx as a child process with a configuration written for the test. The constructor
 * makes a private prefix folder, then lets startOn try one port after another until the child has
 * written its pid file and answers a connection. From then on pid_ and port_ describe the running
 * server, and the log readers look at files in the prefix folder. stop ends the child and reaps it
 * before the destructor removes that folder.
 */
#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

extern char** environ;

namespace veldrask::test_support {
namespace {

// A completed TCP connect is enough; no TLS handshake is made, and the connection is closed at
// once.
bool acceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// With "daemon off" and "master_process off" the spawned process itself serves, so its id is the
// one in the pid file and the one that stop signals. The temporary paths lie below the prefix too,
// which spares nginx its built-in locations.
std::string configuration(const std::string& prefix, const std::string& root, const std::string& extra,
                          const std::string& certificate, int port) {
    std::ostringstream c;
    c << "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " << prefix << "/nginx.pid;\n"
         "error_log " << prefix << "/error.log info;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  access_log " << prefix << "/access.log;\n"
         "  client_body_temp_path " << prefix << "/client_body;\n"
         "  proxy_temp_path " << prefix << "/proxy;\n"
         "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
         "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
         "  scgi_temp_path " << prefix << "/scgi;\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen 127.0.0.1:" << port << " ssl;\n"
         "    server_name localhost;\n"
         "    ssl_certificate " << tlsFile(certificate + ".pem") << ";\n"
         "    ssl_certificate_key " << tlsFile(certificate + ".key") << ";\n"
         "    root " << root << ";\n"
      << extra << "\n"
         "  }\n"
         "}\n";
    return c.str();
}

}  // namespace

// Up to eight ports are tried, since a port from freeLoopbackPort can be taken before nginx binds
// it. When none works the log is read before the folder goes, and the folder is removed here
// because no destructor runs for an object whose constructor throws.
NginxServer::NginxServer(std::string root, std::string extraServerConfig, std::string certificate)
    : root_(fs::absolutePath(root)), extra_(std::move(extraServerConfig)), certificate_(std::move(certificate)) {
    std::string pattern = "/tmp/veldrask-nginx-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    prefix_ = pattern;
    for (int attempt = 0; attempt < 8; ++attempt)
        if (startOn(freeLoopbackPort())) return;
    std::string log = errorLog();
    fs::removeTree(prefix_);
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() {
    stop();
    try {
        fs::removeTree(prefix_);
    } catch (...) {
    }
}

// Makes one attempt on the port: true leaves pid_ and port_ set for a serving nginx, false leaves
// no child behind. The pid file and error log of an earlier attempt are cleared first, so that
// they are not taken for this one's.
bool NginxServer::startOn(int port) {
    fs::writeFile(prefix_ + "/nginx.conf", configuration(prefix_, root_, extra_, certificate_, port));
    ::unlink((prefix_ + "/nginx.pid").c_str());
    ::truncate((prefix_ + "/error.log").c_str(), 0);

    std::string output = prefix_ + "/output.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and standard error share this file. It is opened for appending, so the
    // output of earlier attempts stays in it.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string prefixArg = prefix_ + "/";
    std::string confArg = prefix_ + "/nginx.conf";
    std::string errorArg = prefix_ + "/error.log";
    std::vector<char*> argv = {const_cast<char*>("nginx"), const_cast<char*>("-p"), prefixArg.data(),
                               const_cast<char*>("-c"), confArg.data(), const_cast<char*>("-e"),
                               errorArg.data(), nullptr};
    int rc = ::posix_spawnp(&pid_, "/usr/sbin/nginx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start nginx");

    // Ready once nginx has written its pid file (after binding its socket) and accepts.
    const std::string pidText = std::to_string(pid_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has ended is reaped by this call, so its id is given up at once; otherwise
        // stop could later signal an unrelated process that received the same number.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;  // most likely the port was taken meanwhile: try another
        }
        std::string written = readTextIfPresent(prefix_ + "/nginx.pid");
        // Both conditions are needed: a connection alone could be answered by another process on
        // that port, and the pid file shows that it is this child. The text is compared at its
        // start because nginx ends the number with a line break.
        if (written.find(pidText) == 0 && acceptsConnections(port)) {
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is still running after ten seconds without being ready, so it must end before the
    // next attempt uses the same prefix.
    stop();
    return false;
}

// Does nothing when no child is held, so a second call is harmless.
void NginxServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running; its id or an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

std::string NginxServer::host() const { return "localhost:" + std::to_string(port_); }

std::string NginxServer::url(std::string_view path) const { return "https://" + host() + std::string(path); }

std::string NginxServer::numericUrl(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string NginxServer::accessLog() const { return readTextIfPresent(prefix_ + "/access.log"); }

// Reads the whole log afresh in each round and looks for the text before checking the time, so
// even with 0 seconds it looks once. 0.25 seconds gives a deadline 250 ms away.
bool NginxServer::waitForAccessLog(std::string_view text, double seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (accessLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What nginx prints before or beside its error log lands in output.log, so both are joined; a file
// not there yet adds nothing.
std::string NginxServer::errorLog() const { return readTextIfPresent(prefix_ + "/error.log") + readTextIfPresent(prefix_ + "/output.log"); }

}  // namespace veldrask::test_support
