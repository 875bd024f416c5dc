#pragma once
// Builds, with the zip command, the artifact that the source-hosting service serves for a run:
// a ZIP holding "pellan-client.zip", whose content is lib/pellan-client-1.0.jar and the three
// content folders.
#include <string>

namespace veldrask::test_support {

struct ClientArtifactOptions {
    std::string jarContent = "not really a jar";  // or the path of a real jar, see jarPath
    std::string jarPath;                          // copied as lib/pellan-client-1.0.jar when set
    std::string soundText = "sound of build";     // content of sounds/ui/click.ogg
    bool withClientArchive = true;                // false: the artifact lacks pellan-client.zip
};

// Writes the artifact to artifactPath (its folder must exist); returns artifactPath.
std::string makeClientArtifact(const std::string& artifactPath, const ClientArtifactOptions& options = {});

// Runs a shell command for fixture building; raises std::runtime_error when it fails.
void runFixtureCommand(const std::string& command);

}  // namespace veldrask::test_support
