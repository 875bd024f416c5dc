#pragma once
// A fresh temporary folder for one test, removed afterwards; optionally the working directory
// for the test's duration.
#include <string>

namespace veldrask::testing {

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

}  // namespace veldrask::testing
