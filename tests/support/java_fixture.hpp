#pragma once
// The minimal Java runtime fixture (tests/support/java_runtime.cmake makes it at configure
// time): a real jlink image of java.base, packed like the runtime API's archives with one top
// folder. Use the archives as the body a stand-in server answers with, and the unpacked image
// wherever a test needs an installed runtime (copy it; never change the fixture itself).
#include <string>

namespace veldrask::test_support {

// "jdk-11.0.99+1-jre": the archives' one top folder.
std::string runtimeTopFolderName();
// <build>/tests/runtime/jdk-11.0.99+1-jre: the unpacked runtime, with bin/java executable.
std::string runtimeImage();
// <build>/tests/runtime/runtime.tar.gz: the image as a gzip-compressed tar archive.
std::string runtimeTarGz();
// <build>/tests/runtime/runtime.zip: the same tree as a ZIP archive, links and modes kept.
std::string runtimeZip();

// Copies the unpacked runtime to destination (which must not exist), as an install would leave it.
void installRuntimeCopy(const std::string& destination);

}  // namespace veldrask::test_support
