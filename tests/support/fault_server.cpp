/*
 * Runs a Python server as a child process for the life of the object and exchanges data with it
 * through a temporary folder. The constructor writes the answers there, starts the script and
 * blocks until it reports its port over a pipe, so the URLs can be used as soon as construction
 * ends. The script is given paths in the same folder for its records, which the accessors read
 * back. The destructor stops the process before it removes the folder.
 */
#include "support/fault_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

extern char** environ;

namespace veldrask::test_support {
namespace {

const char* pythonCommand() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

const char* endingName(FaultServer::Ending ending) {
    switch (ending) {
        case FaultServer::Ending::clean: return "clean";
        case FaultServer::Ending::abrupt: return "abrupt";
        case FaultServer::Ending::reset: return "reset";
        case FaultServer::Ending::keep: return "keep";
    }
    return "clean";
}

// Reads the "PORT <n>" line the server prints once it listens.
int readPort(int fd, pid_t pid) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the loop head, where the one deadline
        // decides, so output that trickles in cannot extend the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // The destructor does not run for a constructor that throws, so the child is killed and reaped
    // here.
    if (line.rfind("PORT ", 0) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the fault server did not start: " + line);
    }
    // From "PORT 8123" and its line break, stoi gets "8123" and stops at the break.
    return std::stoi(line.substr(5));
}

}  // namespace

FaultServer::FaultServer(Options options) {
    std::string pattern = "/tmp/veldrask-fault-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;

    std::vector<std::string> args = {pythonCommand(), std::string(VELDRASK_TEST_SUPPORT_DIR) + "/fault_server.py",
                                     "--ending", endingName(options.ending),
                                     "--record", folder_ + "/requests",
                                     "--sni-record", folder_ + "/server-names"};
    if (options.plain) {
        args.push_back("--plain");
    } else {
        args.insert(args.end(), {"--cert", tlsFile(options.certificate + ".pem"), "--key",
                                 tlsFile(options.certificate + ".key")});
    }
    // An argument cannot hold a NUL byte, a file can; the repeated option keeps the answers in
    // order.
    for (std::size_t i = 0; i < options.answers.size(); ++i) {
        std::string path = folder_ + "/answer-" + std::to_string(i);
        fs::writeFile(path, options.answers[i]);
        args.insert(args.end(), {"--answer", path});
    }
    if (options.blockSize > 0) {
        args.insert(args.end(), {"--block-size", std::to_string(options.blockSize), "--block-delay",
                                 std::to_string(options.blockDelaySeconds)});
    }

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy made as its standard
    // output. With the parent's write end closed after the spawn, a server that exits early shows
    // up as end of input.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not change until the spawn is
    // done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the fault server");
    }
    try {
        port_ = readPort(out[0], pid_);
    } catch (...) {
        ::close(out[0]);
        throw;
    }
    ::close(out[0]);
}

FaultServer::~FaultServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // WNOHANG gives 0 while the server still runs; after 5 seconds it gets SIGKILL, which it
        // cannot catch.
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // An exception leaving a destructor would end the test program.
    try {
        fs::removeTree(folder_);
    } catch (...) {
    }
}

std::string FaultServer::host() const { return "localhost:" + std::to_string(port_); }
std::string FaultServer::url(std::string_view path) const { return "https://" + host() + std::string(path); }
// TLS does not allow an address as the server name, so a conforming client sends none for this
// URL.
std::string FaultServer::numericUrl(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}
std::string FaultServer::recordedRequests() const { return readTextIfPresent(folder_ + "/requests"); }
std::string FaultServer::recordedServerNames() const { return readTextIfPresent(folder_ + "/server-names"); }

}  // namespace veldrask::test_support
