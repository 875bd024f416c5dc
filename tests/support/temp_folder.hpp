#pragma once
// A fresh temporary folder for one test, removed afterwards; optionally the working directory
// for the test's duration.
#include <set>
#include <string>

namespace veldrask::test_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes the folder the working directory until destroyed.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& folder);
    ~WorkingDirectory();

private:
    std::string previous_;
};

void writeText(const std::string& path, const std::string& content);
std::string readText(const std::string& path);
// The whole file, or "" when it cannot be read (a log not written yet).
std::string readTextIfPresent(const std::string& path);
// The names of a folder's entries.
std::set<std::string> namesIn(const std::string& folder);

}  // namespace veldrask::test_support
