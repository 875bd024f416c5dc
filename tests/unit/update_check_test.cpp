/*
 * Checks how `checkForUpdates` turns the `version` file, the `client` folder and the newest run id
 * into the launcher's client status, existence flag and version. Each scenario lays out a
 * temporary folder, enters it, calls `startUp` to fill the launcher state and only then starts the
 * check. A local server answers with a redirect whose address ends in the run id. The state and
 * the event loop are shared by the whole process, so the tests reset the loop and release the
 * state around each run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "launcher/startup.hpp"
#include "launcher/update_check.hpp"
#include "platform/event_loop.hpp"
#include "platform/file_system.hpp"
#include "support/fault_server.hpp"
#include "support/permissions.hpp"
#include "support/run_until.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

namespace veldrask {
namespace {

// The launcher fields a check may change, copied out so that they outlive the launcher state.
struct Outcome {
    std::string status;
    bool clientExists;
    std::string version;
};

// Starts up in a fresh folder laid out as the case says, runs the check against a server whose
// newest run has the given id (or against an unresolvable host), and reports the three fields.
Outcome outcomeOfUpdateCheck(bool clientFolder, std::optional<std::string> versionFile, bool versionIsFolder,
                             std::optional<std::string> newestId) {
    test_support::TempFolder folder;
    // Declared after `folder`, so it is destroyed first, before the folder it works in.
    test_support::WorkingDirectory inFolder(folder.path());
    eventLoop().reset();
    if (clientFolder) fs::createFolders("client");
    if (versionFile) test_support::writeText("version", *versionFile);
    if (versionIsFolder) fs::createFolders("version");
    startUp();

    std::optional<test_support::FaultServer> server;
    if (newestId) {
        server.emplace(test_support::FaultServer::Options{
            .answers = {"HTTP/1.1 302 Found\r\nLocation: https://h/o/r/actions/runs/" + *newestId +
                        "\r\nContent-Length: 0\r\n\r\n"}});
        // Must be set before the check starts, since the lookup goes to this host.
        settings().sourceHost = server->host();
    } else {
        // The `.invalid` domain is reserved and never resolves, so the lookup fails without
        // depending on an outside server.
        settings().sourceHost = "no-such-host.invalid";
    }
    Future<void> checked = checkForUpdates();
    EXPECT_TRUE(test_support::runUntilFinished(checked));
    // A failed lookup matters only when there is a version to compare. Without a version file the
    // check ends before any lookup and succeeds, even with an unresolvable host.
    EXPECT_EQ(checked.failed(), !newestId.has_value() && versionFile.has_value());
    // Taken before the state is released; the status text is copied into a string of its own.
    Outcome outcome{std::string(state().clientStatus.text()), state().clientExists, state().clientVersion};
    releaseLauncherState();
    eventLoop().reset();
    return outcome;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::loadTlsLibraries(); }
};

// The future must be done on return, without a single poll of the loop, and nothing may be
// registered there. `clientExists` ends up false although the folder is present: without a
// recorded version the client counts as one to download.
TEST_F(UpdateCheckTest, WithoutAVersionFileTheCheckEndsInsideTheCall) {
    test_support::TempFolder folder;
    test_support::WorkingDirectory inFolder(folder.path());
    fs::createFolders("client");
    startUp();
    eventLoop().reset();
    Future<void> checked = checkForUpdates();
    EXPECT_TRUE(checked.finished() && !checked.failed());
    EXPECT_EQ(state().clientStatus.text(), "Client: needs download");
    EXPECT_FALSE(state().clientExists);
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
    releaseLauncherState();
}

TEST_F(UpdateCheckTest, AnUnreadableVersionFileKeepsTheStartUpValues) {
    test_support::TempFolder folder;
    test_support::WorkingDirectory inFolder(folder.path());
    fs::createFolders("client");
    test_support::writeText("version", "123456");
    ::chmod("version", 0);
    startUp();
    eventLoop().reset();
    // The guard covers just this call: the future is built before the lambda's locals are
    // destroyed. The read therefore happens while the guard is held, and its failure is already in
    // the future when the lambda returns.
    Future<void> checked = [] {
        test_support::PermissionsObeyed obeyed;
        return checkForUpdates();
    }();
    EXPECT_TRUE(checked.finished() && checked.failed());
    EXPECT_EQ(state().clientStatus.text(), "Client: checking for update...");
    EXPECT_TRUE(state().clientExists);
    // An unreadable file differs from a missing one: the check fails, and the status and flag stay
    // as `startUp` left them.
    EXPECT_EQ(state().clientVersion, "???");
    EXPECT_EQ(eventLoop().registeredCount(), 0u);
    releaseLauncherState();
}

// The ids are compared exactly, so a trailing line break or another letter case means an update.
// On a mismatch `clientExists` becomes false although the folder is there. A missing folder gives
// "needs download" whatever the ids say. When the lookup fails, the version read from the file is
// still recorded, while status and flag keep their earlier values.
TEST_F(UpdateCheckTest, Outcomes) {
    struct Case {
        const char* name;
        bool clientFolder;
        std::optional<std::string> versionFile;
        bool versionIsFolder;
        std::optional<std::string> newestId;  // nullopt: the lookup fails
        // Filled by position: status, `clientExists`, version.
        Outcome expected;
    };
    const Case cases[] = {
        {"no version, no client", false, std::nullopt, false, "123456", {"Client: needs download", false, "???"}},
        {"no version, a client", true, std::nullopt, false, "123456", {"Client: needs download", false, "???"}},
        {"a folder named version", true, std::nullopt, true, "123456", {"Client: needs download", false, "???"}},
        {"equal id", true, "123456", false, "123456", {"Client: good to go", true, "123456"}},
        {"id with a line break", true, "123456\n", false, "123456", {"Client: needs update", false, "123456\n"}},
        {"other letter case", true, "abcdef", false, "ABCDEF", {"Client: needs update", false, "abcdef"}},
        {"another id", true, "123455", false, "123456", {"Client: needs update", false, "123455"}},
        {"empty file, empty id", true, "", false, "", {"Client: good to go", true, ""}},
        {"empty file, an id", true, "", false, "123456", {"Client: needs update", false, ""}},
        {"lookup fails", true, "123456", false, std::nullopt, {"Client: checking for update...", true, "123456"}},
        {"lookup fails, no client", false, "123456", false, std::nullopt, {"Client: needs download", false, "123456"}},
        // The recorded build is the newest but its folder is gone: it still needs a download.
        {"equal id, no client", false, "123456", false, "123456", {"Client: needs download", false, "123456"}},
    };
    for (const Case& c : cases) {
        // Every case gets its own folder and launcher state, so the order of the rows does not
        // matter.
        Outcome got = outcomeOfUpdateCheck(c.clientFolder, c.versionFile, c.versionIsFolder, c.newestId);
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.clientExists, c.expected.clientExists) << c.name;
        EXPECT_EQ(got.version, c.expected.version) << c.name;
    }
}

}  // namespace
}  // namespace veldrask
