/*
 * Builds nested ZIP files in a temporary folder: a content tree is zipped into an inner archive,
 * which is then zipped with a text file into the artifact. Both steps run as shell commands whose
 * failure becomes an exception.
 */
#include "support/client_artifact.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"

namespace veldrask::test_support {

void runFixtureCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::string makeClientArtifact(const std::string& artifactPath, const ClientArtifactOptions& options) {
    TempFolder work;
    const std::string content = work / "content";
    fs::createFolders(content + "/lib");
    fs::createFolders(content + "/sounds/ui");
    fs::createFolders(content + "/sample-decks");
    fs::createFolders(content + "/backgrounds/empty");
    if (options.jarPath.empty())
        writeText(content + "/lib/pellan-client-1.0.jar", options.jarContent);
    else
        fs::copyFile(options.jarPath, content + "/lib/pellan-client-1.0.jar");
    writeText(content + "/sounds/ui/click.ogg", options.soundText);
    writeText(content + "/sample-decks/starter.deck", "starter deck");
    writeText(content + "/backgrounds/sky.png", "sky");

    const std::string outer = work / "outer";
    fs::createFolders(outer);
    writeText(outer + "/README.txt", "build notes");
    if (options.withClientArchive)
        runFixtureCommand("cd '" + content + "' && zip -qr '" + outer + "/pellan-client.zip' .");
    // zip adds to an archive that already exists, so entries of an earlier build would stay in it.
    fs::removeTree(artifactPath);
    // The command changes folder before zip runs, so a relative artifact path would end up under
    // the temporary folder.
    runFixtureCommand("cd '" + outer + "' && zip -qr '" + fs::absolutePath(artifactPath) + "' .");
    return artifactPath;
}

}  // namespace veldrask::test_support
