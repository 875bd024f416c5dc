#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/failure.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/file_system.hpp"

extern char** environ;

namespace veldrask {
namespace {

// Both ends close on exec; an end that landed on 0, 1 or 2 (the launcher started with a standard
// stream closed) is moved above them, so that the child's dup2 steps cannot overwrite each other.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

void moveAboveStandardStreams(FileDescriptor& end) {
    if (end.get() > STDERR_FILENO) return;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) raiseOSError(errno, "cannot set up a pipe for the child process");
    end.reset(moved);
}

void openPipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) raiseOSError(errno, "cannot create a pipe for the child process");
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    moveAboveStandardStreams(pipe.read);
    moveAboveStandardStreams(pipe.write);
}

[[noreturn]] void raiseStartFailure(int error, std::string_view commandLine) {
    std::string message = std::strerror(error);
    message += "\nAdditional info: ";
    if (error == ENOENT || error == EINVAL) {
        message += "Requested command not found: '";
        message += commandLine;
        message += "'. OS error:";
    } else {
        message += commandLine;
    }
    throw OSError(error, std::move(message));
}

class SpawnActions {
public:
    SpawnActions() {
        if (int error = ::posix_spawn_file_actions_init(&actions_)) raiseOSError(error, "cannot start a child process");
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    void add(int error) {
        if (error) raiseOSError(error, "cannot start a child process");
    }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    // Signals the launcher ignores or blocks are not the child's business: it starts with the
    // default dispositions and an empty mask.
    SpawnAttributes() {
        if (int error = ::posix_spawnattr_init(&attributes_)) raiseOSError(error, "cannot start a child process");
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        ::sigemptyset(&none);
        add(::posix_spawnattr_setsigdefault(&attributes_, &all));
        add(::posix_spawnattr_setsigmask(&attributes_, &none));
        add(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    void add(int error) {
        if (error) raiseOSError(error, "cannot start a child process");
    }
    posix_spawnattr_t attributes_;
};

// The working directory, opened in the launcher so that a missing one is told apart from a
// missing program; the child changes into it through the descriptor.
FileDescriptor openWorkingDirectory(const std::string& folder, std::string_view commandLine) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) raiseStartFailure(errno == ENOENT ? ENOTDIR : errno, commandLine);
    return FileDescriptor(fd);
}

pid_t startChild(const std::vector<std::string>& items, std::string_view commandLine, int folder, const Pipe& input,
                 const Pipe& output) {
    if (items.empty()) raiseStartFailure(EINVAL, commandLine);
    // Relative programs are found from the launcher's directory, not from the child's.
    std::string program = items.front().empty() ? std::string() : fs::absolutePath(items.front());
    std::vector<char*> argv;
    for (const auto& item : items) argv.push_back(const_cast<char*>(item.c_str()));
    argv.push_back(nullptr);

    SpawnActions actions;
    actions.add(::posix_spawn_file_actions_addfchdir_np(actions.get(), folder));
    actions.add(::posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), STDIN_FILENO));
    actions.add(::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO));
    actions.add(::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDERR_FILENO));
    actions.add(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1));
    SpawnAttributes attributes;

    pid_t child = -1;
    // glibc reports a failed file action or exec as the result, after reaping the child.
    int error = ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (error) raiseStartFailure(error, commandLine);
    return child;
}

// Reads the pipe to its end, discarding what arrives; returns 0 or the error of a failed read.
int drain(int fd) {
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) raiseOSError(errno, "cannot wait for the child process");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

int runProcess(std::string_view commandLine, const std::string& workingDirectory) {
    std::vector<std::string> items = splitCommandLine(commandLine);
    FileDescriptor folder = openWorkingDirectory(workingDirectory, commandLine);
    Pipe input;
    Pipe output;
    openPipe(input);
    openPipe(output);
    input.write.reset();  // nothing is ever written: the child reads end of input

    pid_t child = startChild(items, commandLine, folder.get(), input, output);
    input.read.reset();
    output.write.reset();  // only the child holds a write end now, so its exit ends the pipe
    folder.reset();

    int readError = drain(output.read.get());
    output.read.reset();  // after a failed read, the child's next write fails instead of blocking
    int exitCode = waitFor(child);
    if (readError) raiseOSError(readError, "cannot read the output of the child process");
    return exitCode;
}

}  // namespace veldrask
