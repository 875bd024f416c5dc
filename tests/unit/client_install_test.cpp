/*
 * Runs getClient() against local servers and checks what it leaves on disk, in the launcher state
 * and on standard output. A test points settings().sourceHost at a host, calls startUp(), which
 * must come before state() is touched, and then starts the procedure, mostly through install(),
 * which leaves the finished future in lastRun. The relative paths "version", "client", "user" and
 * "cache" lie in a temporary working folder, so a test sees only its own files. The failure
 * fixture plants an earlier install first, and expectFailedBeforeRecording() checks that its
 * version record survives.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/client_install.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "launcher/startup.hpp"
#include "platform/event_loop.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/client_artifact.hpp"
#include "support/damaged_archives.hpp"
#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/permissions.hpp"
#include "support/run_until.hpp"
#include "support/standard_output.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

namespace veldrask {
namespace {

using test_support::readText;
using test_support::writeText;

// Serves both as the path in an address and as the folder below the served tree, so the two stay
// in step. The closing slash lets a run id be appended directly.
constexpr const char* runsPath = "/Ostrell/quenth-varo/actions/runs/";

// nginx standing in for the source-hosting service: the latest-run HEAD answers 302 with the
// run address, and the artifact lies at the run address plus "/artifacts/client.zip".
std::string latestRunRedirect(const std::string& runAddressOnServer) {
    // "location =" matches this one address exactly, so a request below the run address still
    // reaches the served files. nginx fills in $host and $server_port per request, which sends the
    // client back to the same server without the port being written here.
    return std::string("location = /Ostrell/quenth-varo/actions/runs/latest { return 302 https://$host:$server_port") +
           runAddressOnServer + "; }\n";
}

class ClientInstallTest : public ::testing::Test {
protected:
    test_support::TempFolder work;
    test_support::TempFolder served;
    // Declared after work because its initializer reads work.path(). Members are destroyed in
    // reverse order, so the working directory object goes before the folder it refers to.
    test_support::WorkingDirectory inWork{work.path()};

    void SetUp() override {
        test_support::loadTlsLibraries();
        // Some tests compare registeredCount() with an exact number, so connections of an earlier
        // test must not be counted in.
        eventLoop().reset();
    }
    void TearDown() override {
        releaseLauncherState();
        eventLoop().reset();
    }

    // Publishes an artifact for the run id on the served tree.
    void publish(const std::string& runId, const test_support::ClientArtifactOptions& options = {}) {
        // With run id "123456" the archive lies at ".../runs/123456/artifacts/client.zip", the
        // address the redirect leads to. An empty id gives "runs//artifacts", which the file
        // system reads as "runs/artifacts".
        std::string folder = served.path() + runsPath + runId + "/artifacts";
        fs::createFolders(folder);
        test_support::makeClientArtifact(folder + "/client.zip", options);
    }

    // Runs getClient to its end and returns what it printed on standard output.
    std::string install() {
        ::testing::internal::CaptureStdout();
        // Capturing begins before this call because the procedure may do part of its work, or even
        // end, before it returns. The flag checked next must be up before the event loop has run
        // at all.
        Future<void> installed = getClient();
        EXPECT_TRUE(state().downloadingClient);
        bool finished = test_support::runUntilFinished(installed, 20);
        // Ends the capture before the outcome is checked, so that a message about an unfinished
        // run reaches the real output instead of the captured text.
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        lastRun = installed;
        return printed;
    }
    // The run that expectFailedBeforeRecording() looks at. A test that calls getClient() itself
    // has to store the future here before using that check.
    Future<void> lastRun;
};

TEST_F(ClientInstallTest, AGoodRunInstallsMergesAndRecordsTheRunId) {
    publish("123456");
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "123456"));
    settings().sourceHost = server.host();
    fs::createFolders("client/lib");
    // This file exists only in the old build, so its absence later proves that the client folder
    // is replaced whole. The user folder is merged instead: click.ogg is also in the build and
    // gets overwritten, while mine.ogg is not and stays.
    writeText("client/stale.txt", "from the old build");
    fs::createFolders("user/sounds/ui");
    writeText("user/sounds/ui/click.ogg", "the user's edit");
    writeText("user/sounds/mine.ogg", "the user's own");
    startUp();

    EXPECT_EQ(install(), "");
    ASSERT_FALSE(lastRun.failed());
    EXPECT_EQ(state().clientStatus.text(), "Client: good to go");
    EXPECT_TRUE(state().clientExists);
    // The run id is the last part of the redirect's address: ".../runs/123456" gives "123456". The
    // file and the state must agree on it.
    EXPECT_EQ(readText("version"), "123456");
    EXPECT_EQ(state().clientVersion, "123456");
    EXPECT_TRUE(fs::isPlainFile("client/lib/pellan-client-1.0.jar"));
    EXPECT_FALSE(fs::exists("client/stale.txt"));
    EXPECT_EQ(readText("user/sounds/ui/click.ogg"), "sound of build");
    EXPECT_EQ(readText("user/sounds/mine.ogg"), "the user's own");
    EXPECT_EQ(readText("user/sample-decks/starter.deck"), "starter deck");
    EXPECT_TRUE(fs::isFolder("user/backgrounds/empty"));
    // The downloaded archive stays in cache after a good install, whereas the unpacked client is
    // moved out of it.
    EXPECT_TRUE(fs::isPlainFile("cache/baseclient.zip"));
    EXPECT_FALSE(fs::exists("cache/pellan-client")) << "the unpacked client was not moved into place";
    // The lookup's kept connection is all that is left: the download's client was closed.
    EXPECT_EQ(eventLoop().registeredCount(), 1u);
}

// Nothing follows the last slash of ".../runs/", so the run id is empty. That is no failure: the
// install completes and records the empty id.
TEST_F(ClientInstallTest, ARunAddressEndingInASlashRecordsAnEmptyVersion) {
    // nginx merges the doubled slash of ".../runs//artifacts/client.zip".
    publish("");
    test_support::NginxServer server(served.path(), latestRunRedirect(runsPath));
    settings().sourceHost = server.host();
    startUp();
    install();
    ASSERT_FALSE(lastRun.failed());
    // Checked apart from the text, so that an empty record is told from a record that was never
    // written.
    EXPECT_TRUE(fs::isPlainFile("version"));
    EXPECT_EQ(readText("version"), "");
    EXPECT_EQ(state().clientVersion, "");
}

// Starts each test with version "111111" and a client folder in place. The text shows whether a
// failed run touched the record, and the folder shows whether the run got as far as removing the
// old client.
class ClientInstallFailureTest : public ClientInstallTest {
protected:
    // Every failure before the version is written keeps the earlier one.
    void SetUp() override {
        ClientInstallTest::SetUp();
        writeText("version", "111111");
        fs::createFolders("client/lib");
    }
    // Starts up with the earlier install, which the update check then found outdated.
    void startOutdated() {
        startUp();
        // Set after startUp(), since both values belong to the state that call leaves behind. With
        // the flag down beforehand, a later true could only come from the run under test.
        state().clientExists = false;
        superUnsafeSet(state().clientStatus, "Client: needs update", statusCapacity);
    }
    // The status tells how far the run came. "Client: needs update" means it ended before
    // unpacking was announced, "Client: extracting..." that it got to unpacking, and "Client: good
    // to go" that the client was in place but a later step failed. In each of these cases
    // downloadingClient stays true.
    void expectFailedBeforeRecording(const std::string& status) {
        EXPECT_TRUE(lastRun.failed());
        EXPECT_EQ(state().clientStatus.text(), status);
        EXPECT_FALSE(state().clientExists);
        EXPECT_TRUE(state().downloadingClient);
        EXPECT_EQ(readText("version"), "111111");
    }
};

// Nothing is published for run 404404, so nginx itself answers 404 for the artifact. The answer is
// printed but does not end the procedure: it goes on to unpacking and fails there for want of an
// archive.
TEST_F(ClientInstallFailureTest, AnArtifactAnsweredWith404PrintsItsStatusAndInstallsNothing) {
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "404404"));
    settings().sourceHost = server.host();
    startOutdated();
    std::string printed = install();
    // Only the text before the first line break is compared. What follows is left open, except
    // that the output must end with a line break.
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "404 Not Found");
    EXPECT_EQ(printed.back(), '\n');
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_FALSE(fs::exists("cache/baseclient.zip"));
    // The old client is removed before the download starts, so a failed download leaves no client
    // at all.
    EXPECT_FALSE(fs::exists("client"));
    EXPECT_EQ(eventLoop().registeredCount(), 1u) << "the download's client was left open";
}

// A transfer's failure that cannot be printed ends the procedure with the print's failure, before
// anything is unpacked.
TEST_F(ClientInstallFailureTest, AFailureToPrintEndsTheProcedureWithThatFailure) {
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "404404"));
    settings().sourceHost = server.host();
    startOutdated();
    {
        // Linux refuses every write to /dev/full with "No space left on device". The run is
        // started by hand here because install() would redirect standard output itself.
        test_support::StandardOutputTo full("/dev/full");
        lastRun = getClient();
        ASSERT_TRUE(test_support::runUntilFinished(lastRun, 20));
    }
    // With a working output the same 404 gets as far as "Client: extracting...". The unchanged
    // status shows that the failed print stopped the run earlier.
    expectFailedBeforeRecording("Client: needs update");
    try {
        lastRun.get();
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.ownMessage(), "No space left on device: cannot write to standard output");
    }
    EXPECT_EQ(eventLoop().registeredCount(), 1u) << "the download's connection was left open";
}

// The artifact's address answers with a second redirect, which the download does not follow.
// Unlike a 404 it is not reported, and cache/baseclient.zip is created all the same. It is no zip
// archive, so unpacking fails before cache/client exists.
TEST_F(ClientInstallFailureTest, ARedirectedArtifactIsStoredSilentlyAndFailsToUnpack) {
    std::string run = std::string(runsPath) + "303303";
    test_support::NginxServer server(served.path(), latestRunRedirect(run) + "location = " + run +
                                                   "/artifacts/client.zip { return 302 /elsewhere; }\n");
    settings().sourceHost = server.host();
    startOutdated();
    EXPECT_EQ(install(), "");
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_TRUE(fs::isPlainFile("cache/baseclient.zip"));
    EXPECT_FALSE(fs::exists("cache/client"));
}

TEST_F(ClientInstallFailureTest, AConnectionCutMidBodyPrintsItsMessageAndFailsToUnpack) {
    // The header promises 100000 bytes but only 5000 follow before the connection breaks, so the
    // client can tell that the body is incomplete.
    std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'P');
    test_support::FaultServer artifact({.answers = {cut}, .ending = test_support::FaultServer::Ending::abrupt});
    // Lookup and artifact live on different servers here. The request recorded at the end shows
    // that the download goes to the host named in the redirect, not to sourceHost.
    test_support::NginxServer lookup(served.path(), "location = /Ostrell/quenth-varo/actions/runs/latest { return 302 " +
                                                   artifact.url("/runs/555") + "; }\n");
    settings().sourceHost = lookup.host();
    startOutdated();
    std::string printed = install();
    EXPECT_FALSE(printed.empty());
    EXPECT_NE(printed.find("Async traceback:"), std::string::npos) << printed;
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_NE(artifact.recordedRequests().find("GET /runs/555/artifacts/client.zip HTTP/1.1\r\n"), std::string::npos);
}

// The outer archive unpacks into cache/client, but the client archive expected inside it is
// absent. The old client is already gone by then, so no client folder is left.
TEST_F(ClientInstallFailureTest, AnArtifactWithoutTheClientArchiveLeavesNoClient) {
    test_support::ClientArtifactOptions withoutClientArchive;
    withoutClientArchive.withClientArchive = false;
    publish("777", withoutClientArchive);
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "777"));
    settings().sourceHost = server.host();
    startOutdated();
    EXPECT_EQ(install(), "");
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_TRUE(fs::isFolder("cache/client"));
    EXPECT_FALSE(fs::exists("client"));
}

// The client is unpacked inside cache and then renamed into place: when it cannot be put there,
// no client folder exists, not even in part, and the unpacked client stays in cache.
TEST_F(ClientInstallFailureTest, AClientThatCannotBePutInPlaceLeavesNoClientFolder) {
    publish("999");
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "999"));
    settings().sourceHost = server.host();
    startOutdated();
    // The parent folder does not exist, so the final rename has no place to go. It is changed
    // after start-up, which needs the usual folder.
    state().clientDir = "no-such-folder/client";
    install();
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_FALSE(fs::exists("no-such-folder"));
    EXPECT_TRUE(fs::isPlainFile("cache/pellan-client/lib/pellan-client-1.0.jar"));
}

// Damage that only a checksum shows, in the artifact or in the client archive inside it: nothing
// is installed and the earlier build stays recorded.
TEST_F(ClientInstallFailureTest, ADamagedArtifactOrClientArchiveInstallsNothing) {
    std::string data(20000, 'c');
    // The jar is stored and the sound is deflated, so that a changed byte can be tried in both
    // kinds of member.
    test_support::writeZip(served / "client.zip", {{"lib/", ""}, {"lib/pellan-client-1.0.jar", data, true},
                                               {"sounds/", ""}, {"sounds/click.ogg", data, false}});
    const std::string client = readText(served / "client.zip");
    // The artifact holding the client archive as given, stored or deflated.
    auto artifact = [&](const std::string& clientArchive, bool stored) {
        test_support::writeZip(served / "artifact.zip", {{"README.txt", "build notes"}, {"pellan-client.zip", clientArchive, stored}});
        return readText(served / "artifact.zip");
    };
    using test_support::withMemberByteChanged;
    const struct {
        const char* what;
        std::string artifact;
        // Tells the two levels of damage apart. A damaged outer archive must leave no
        // cache/client, while damage in the inner archive shows only after the outer one has
        // unpacked there. The two cases expecting no folder come first, so none left by an earlier
        // round can be mistaken for theirs.
        bool artifactUnpacks;
    } cases[] = {
        {"artifact, stored member with a byte changed", withMemberByteChanged(artifact(client, true), "pellan-client.zip"), false},
        {"artifact, deflated member with a byte changed", withMemberByteChanged(artifact(client, false), "pellan-client.zip"), false},
        {"client archive, stored member with a byte changed", artifact(withMemberByteChanged(client, "lib/pellan-client-1.0.jar"), false), true},
        {"client archive, deflated member with a byte changed", artifact(withMemberByteChanged(client, "sounds/click.ogg"), false), true},
    };
    std::string run = std::string(runsPath) + "999";
    fs::createFolders(served.path() + run + "/artifacts");
    test_support::NginxServer server(served.path(), latestRunRedirect(run));
    settings().sourceHost = server.host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is replaced under the running server, so one server answers for every case.
        writeText(served.path() + run + "/artifacts/client.zip", c.artifact);
        eventLoop().reset();
        // The round before removed the client folder, so it is made again; otherwise its absence
        // at the end would prove nothing.
        fs::createFolders("client/lib");
        startOutdated();
        EXPECT_EQ(install(), "");
        expectFailedBeforeRecording("Client: extracting...");
        EXPECT_FALSE(fs::exists("client"));
        EXPECT_EQ(fs::exists("cache/client"), c.artifactUnpacks);
    }
    // The same archives intact install.
    writeText(served.path() + run + "/artifacts/client.zip", artifact(client, true));
    eventLoop().reset();
    startOutdated();
    install();
    EXPECT_FALSE(lastRun.failed());
    EXPECT_EQ(readText("client/lib/pellan-client-1.0.jar"), data);
    EXPECT_EQ(readText("version"), "999");
}

// Fixes the order of the last steps: the client is put in place, the status turns to "Client: good
// to go", the content folders are merged, and only then are clientExists and the version set. A
// failed merge therefore shows the good status while the old version stays recorded.
TEST_F(ClientInstallFailureTest, AContentFolderThatCannotBeMergedStopsBeforeTheFlagAndTheVersion) {
    publish("888");
    test_support::NginxServer server(served.path(), latestRunRedirect(std::string(runsPath) + "888"));
    settings().sourceHost = server.host();
    startOutdated();
    // After start-up, a file takes the place of a content folder.
    fs::removeTree("user/sample-decks");
    writeText("user/sample-decks", "in the way");
    install();
    expectFailedBeforeRecording("Client: good to go");
    EXPECT_TRUE(fs::isPlainFile("client/lib/pellan-client-1.0.jar"));
}

// The only failure that leaves the button: the old build cannot be removed (a folder of another
// user's, without write permission). A later click starts again from the removal.
TEST_F(ClientInstallFailureTest, AClientThatCannotBeRemovedKeepsTheButtonForALaterClick) {
    // Names under .invalid never resolve, so the second click below ends at the lookup without
    // needing a server.
    settings().sourceHost = "no-such-host.invalid";
    writeText("client/lib/held.jar", "old build");
    startOutdated();
    ::chmod("client/lib", 0555);
    VELDRASK_GIVE_TO_ANOTHER_USER("client/lib");
    {
        test_support::PermissionsObeyed obeyed;
        // The future has failed by the time the call returns, without the event loop running.
        // Entries of a folder without write permission cannot be deleted, so held.jar survives.
        EXPECT_TRUE(getClient().failed());
    }
    ::chmod("client/lib", 0755);
    // The flag goes up only after the removal has succeeded, which is why this failure leaves it
    // down.
    EXPECT_FALSE(state().downloadingClient);
    EXPECT_EQ(state().clientStatus.text(), "Client: needs update");
    EXPECT_EQ(readText("client/lib/held.jar"), "old build");

    // The folder is writable again, so this run gets past the removal, raises the flag and then
    // fails at the lookup. The client is gone and the flag stays up.
    lastRun = getClient();
    EXPECT_FALSE(fs::exists("client"));
    expectFailedBeforeRecording("Client: needs update");
}

TEST_F(ClientInstallFailureTest, AnUnresolvableHostEndsTheProcedureInsideTheClick) {
    settings().sourceHost = "no-such-host.invalid";
    startOutdated();
    // Called directly instead of through install(), because the failure must be there on return,
    // before the event loop gets a turn.
    Future<void> installed = getClient();
    EXPECT_TRUE(installed.failed());
    EXPECT_FALSE(fs::exists("client"));
    lastRun = installed;
    expectFailedBeforeRecording("Client: needs update");
}

// The lookup succeeds, but its answer names a plain http address. The refusal is printed like a
// failed transfer, and the run goes on to fail at unpacking, with no archive ever written.
TEST_F(ClientInstallFailureTest, ARunAddressThatIsNotHttpsIsRefusedAndPrinted) {
    test_support::NginxServer server(served.path(),
                                "location = /Ostrell/quenth-varo/actions/runs/latest { return 302 http://$host:$server_port/runs/9; }\n");
    settings().sourceHost = server.host();
    startOutdated();
    std::string printed = install();
    EXPECT_FALSE(printed.empty());
    expectFailedBeforeRecording("Client: extracting...");
    EXPECT_FALSE(fs::exists("cache/baseclient.zip"));
}

}  // namespace
}  // namespace veldrask
