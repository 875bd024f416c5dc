#include "launcher/java_runtime.hpp"

#include <exception>
#include <string_view>

#include "launcher/closing_download.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/progress.hpp"
#include "launcher/settings.hpp"
#include "platform/archive_extraction.hpp"
#include "platform/build_target.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"

namespace veldrask {
namespace {

constexpr int javaRedirectLimit = 5;
constexpr std::string_view archiveName = "java.zip";
constexpr std::string_view extractionName = "java";

// Moves the first plain folder at the top of the unpacked archive into place as the runtime.
// An archive without one holds no runtime: that is a failure, not an install.
void installTopFolder(const std::string& extractionFolder, const std::string& runtimeFolder) {
    fs::FolderListing listing(extractionFolder);
    fs::FolderEntry entry;
    while (listing.next(entry)) {
        if (entry.kind != fs::EntryKind::folder) continue;
        listing.close();
        fs::moveFolder(fs::joinPath(extractionFolder, entry.name), runtimeFolder);
        return;
    }
    throw ValueError("the Java runtime archive holds no folder at its top level");
}

}  // namespace

std::string javaRuntimeUrl() {
    std::string url = "https://" + settings().javaHost + "/v3/binary/latest/11/ga/";
    url += targetOs();
    url += '/';
    url += targetArch();
    url += "/jre/hotspot/normal/adoptium";
    return url;
}

Future<void> getJava() {
    LauncherState& launcher = state();
    fs::removeTree(launcher.javaDir);
    launcher.downloadingJava = true;
    http::HttpClient client(javaRedirectLimit, http::defaultTlsContext(), launcher.headers);
    client.onProgress = onJavaChange;
    std::string requestUrl = javaRuntimeUrl();
    std::string archivePath = fs::joinPath(launcher.cache, archiveName);

    // The client is closed after the transfer whatever its outcome; a failure then passes on
    // unchanged.
    if (std::exception_ptr transferFailure = co_await downloadThenClose(client, requestUrl, archivePath))
        std::rethrow_exception(transferFailure);

    superUnsafeSet(launcher.javaStatus, "Java: extracting...", statusCapacity);
    std::string extractionFolder = fs::joinPath(launcher.cache, extractionName);
    archive::extract(archivePath, extractionFolder, archive::detectFormat(archivePath));
    installTopFolder(extractionFolder, launcher.javaDir);
    superUnsafeSet(launcher.javaStatus, "Java: good to go", statusCapacity);
    launcher.javaExists = true;
}

}  // namespace veldrask
