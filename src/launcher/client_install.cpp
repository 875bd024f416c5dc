#include "launcher/client_install.hpp"

#include <exception>

#include "launcher/build_lookup.hpp"
#include "launcher/closing_download.hpp"
#include "launcher/content_merge.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/progress.hpp"
#include "platform/archive_extraction.hpp"
#include "platform/console.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"

namespace veldrask {
namespace {

void printFailureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        printLine(e.what());
    }
}

}  // namespace

Future<void> getClient() {
    LauncherState& launcher = state();
    fs::removeTree(launcher.clientDir);
    launcher.downloadingClient = true;
    http::HttpClient client(0, http::defaultTlsContext(), launcher.headers);

    std::string runAddress = co_await getQuenthUrl();
    std::string artifactUrl = runAddress + "/artifacts/client.zip";
    std::string archivePath = fs::joinPath(launcher.cache, "baseclient.zip");
    client.onProgress = onClientChange;

    // A recoverable failure of the transfer is printed and the install goes on, so that the
    // archive check below decides; a defect, or a failure to print, ends the procedure.
    std::exception_ptr transferFailure =
        co_await downloadThenClose(client, artifactUrl, archivePath, [](const std::exception_ptr& failure) {
            if (failure && !isDefect(failure)) printFailureMessage(failure);
        });
    if (transferFailure && isDefect(transferFailure)) std::rethrow_exception(transferFailure);

    superUnsafeSet(launcher.clientStatus, "Client: extracting...", statusCapacity);
    std::string unpackedArtifact = fs::joinPath(launcher.cache, "client");
    archive::extract(archivePath, unpackedArtifact, archive::Format::zip);
    // Unpacked beside the artifact and put in place in one rename: a launcher stopped at any
    // moment leaves either no client folder or a whole one, never a part that passes for installed.
    std::string unpackedClient = fs::joinPath(launcher.cache, "pellan-client");
    archive::extract(fs::joinPath(unpackedArtifact, "pellan-client.zip"), unpackedClient, archive::Format::zip);
    fs::renameFolder(unpackedClient, launcher.clientDir);
    superUnsafeSet(launcher.clientStatus, "Client: good to go", statusCapacity);
    mergeUserContent();
    launcher.clientExists = true;
    fs::writeFile("version", runIdOf(runAddress));
    launcher.clientVersion = fs::readFile("version");
}

}  // namespace veldrask
