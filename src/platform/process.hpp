#pragma once
// Running a child process from one command line and waiting for it.
#include <string>
#include <string_view>

namespace veldrask {

// Runs the command line (split by splitCommandLine) as a child process, without a shell and
// without a search of the PATH: the program is its first item, taken as a path, a relative one
// against the launcher's own working directory. The child runs in workingDirectory with the
// launcher's environment and normal signal dispositions; it inherits exactly three descriptors:
// standard input reads a pipe that is closed at once (the child reads end of input), standard
// output and standard error write one and the same pipe, which is read to its end and discarded.
// Returns after the child has ended, with its exit code, or 128 plus the signal that ended it.
//
// A child that cannot be started raises an OSError whose message is the system's text for the
// error, a line break and "Additional info: " with, for a program that is missing (ENOENT) or a
// command line that is refused (EINVAL), "Requested command not found: '<command line>'. OS
// error:", and for any other error the command line alone. A working directory that is missing
// or no folder is reported as ENOTDIR in the second form.
int runProcess(std::string_view commandLine, const std::string& workingDirectory);

}  // namespace veldrask
