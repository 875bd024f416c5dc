#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "launcher/java_runtime.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "launcher/startup.hpp"
#include "platform/archive_extraction.hpp"
#include "platform/event_loop.hpp"
#include "platform/file_system.hpp"
#include "support/damaged_archives.hpp"
#include "support/fault_server.hpp"
#include "support/java_fixture.hpp"
#include "support/nginx_server.hpp"
#include "support/permissions.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_files.hpp"

namespace veldrask {
namespace {

using test_support::namesIn;

using test_support::readText;
using test_support::writeText;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string runtimeRequestPath() {
    std::string url = javaRuntimeUrl();
    return url.substr(url.find('/', std::string("https://").size()));
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char block[4096];
    while (std::size_t n = std::fread(block, 1, sizeof block, pipe)) output.append(block, n);
    ::pclose(pipe);
    return output;
}

// nginx logs a request once it has sent the answer, which may be just after the client read it.
std::string accessLogWith(const test_support::NginxServer& server, const std::string& text) {
    std::string log = server.accessLog();
    for (int i = 0; i < 200 && log.find(text) == std::string::npos; ++i) {
        ::usleep(10000);
        log = server.accessLog();
    }
    return log;
}

bool isProgressText(const std::string& text) {
    static const std::regex progress("-?[0-9]+K/-?[0-9]+k \\(-?[0-9]+ kbps\\)");
    return std::regex_match(text, progress);
}

TEST(JavaRuntimeUrlTest, NamesThisBuildsPlatformOnTheConfiguredHost) {
    std::string saved = settings().javaHost;
    settings().javaHost = "runtimes.example:8443";
    EXPECT_EQ(javaRuntimeUrl(),
              "https://runtimes.example:8443/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/adoptium");
    settings().javaHost = saved;
}

// Each test works in a fresh folder laid out as start-up leaves it, with nginx standing in for
// the runtime API: the API's address answers 307 to the archive, as the real API does.
class GetJavaTest : public ::testing::Test {
protected:
    test_support::TempFolder work;
    test_support::TempFolder served;
    test_support::WorkingDirectory inWork{work.path()};
    std::string savedJavaHost = settings().javaHost;

    void SetUp() override {
        test_support::loadTlsLibraries();
        freshStart();
    }
    // The folders and the state as start-up leaves them: an empty cache, no runtime.
    void freshStart() {
        eventLoop().reset();
        fs::removeTree("java");
        startUp();
        drawn.clear();
    }
    void TearDown() override {
        releaseLauncherState();
        eventLoop().reset();
        settings().javaHost = savedJavaHost;
    }

    // Serves the archive at /archives/<name> behind the API address's 307.
    std::string publish(const std::string& archivePath, const std::string& name = "runtime.tar.gz") {
        fs::createFolders(served / "archives");
        fs::copyFile(archivePath, served / ("archives/" + name));
        return apiRedirectTo("/archives/" + name);
    }
    std::string apiRedirectTo(const std::string& path) {
        return "location = " + runtimeRequestPath() + " { return 307 https://$host:$server_port" + path + "; }\n";
    }

    // A small archive with the given top-level tree, made by the tar command.
    std::string smallArchive(const std::string& name, const std::vector<std::string>& files) {
        std::string tree = served / ("tree-" + name);
        for (const std::string& path : files) {
            std::string full = tree + "/" + path;
            if (full.back() == '/') {
                fs::createFolders(full);
            } else {
                fs::createFolders(full.substr(0, full.rfind('/')));
                writeText(full, "content of " + path);
            }
        }
        std::string archivePath = served / (name + ".tar.gz");
        run("cd '" + tree + "' && tar czf '" + archivePath + "' $(ls -A)");
        return archivePath;
    }

    // Starts getJava and polls the event loop one poll at a time until it ends, recording the
    // Java line after each poll: what the frames in between would have drawn.
    void install() {
        Future<void> installed = getJava();
        EXPECT_TRUE(state().downloadingJava);  // the first step ran inside the call
        EXPECT_FALSE(fs::exists("java"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!installed.finished() && std::chrono::steady_clock::now() < deadline) {
            eventLoop().poll(10);
            drawn.emplace_back(state().javaStatus.text());
        }
        ASSERT_TRUE(installed.finished());
        lastRun = installed;
    }

    void expectFailedWith(const std::string& status) {
        EXPECT_TRUE(lastRun.failed());
        EXPECT_EQ(state().javaStatus.text(), status);
        EXPECT_FALSE(state().javaExists);
        EXPECT_TRUE(state().downloadingJava);
        EXPECT_FALSE(fs::exists("java"));
        EXPECT_EQ(eventLoop().registeredCount(), 0u) << "the HTTP client was left open";
    }

    Future<void> lastRun;
    std::vector<std::string> drawn;
};

class GetJavaGoodRunTest : public GetJavaTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GetJavaGoodRunTest, InstallsARuntimeThatRunsAndGoesStraightToGoodToGo) {
    std::string archive = GetParam() == "zip" ? test_support::runtimeZip() : test_support::runtimeTarGz();
    // A loopback transfer can finish inside the poll of its first block, and then no frame ever
    // shows a progress text; a rate limit spreads it over many polls, as a real network does.
    test_support::NginxServer server(served.path(), publish(archive) + "location /archives/ { limit_rate 20m; }\n");
    settings().javaHost = server.host();
    fs::createFolders("java/bin");  // made after start-up: the click removes it first
    writeText("java/bin/stale", "old");

    install();
    ASSERT_FALSE(lastRun.failed());
    EXPECT_EQ(state().javaStatus.text(), "Java: good to go");
    EXPECT_TRUE(state().javaExists);
    EXPECT_TRUE(state().downloadingJava);
    EXPECT_EQ(eventLoop().registeredCount(), 0u) << "the HTTP client was left open";

    // The line went from progress texts straight to the last status: never "extracting".
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), "Java: good to go");
    std::string lastProgress;
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
        EXPECT_TRUE(drawn[i] == "Java: needs download" || isProgressText(drawn[i])) << drawn[i];
        if (isProgressText(drawn[i])) lastProgress = drawn[i];
    }
    ASSERT_FALSE(lastProgress.empty()) << "no progress text was drawn";
    // The total is the declared length of the archive's answer, not of the redirect.
    std::string total = std::to_string(fs::readFile(archive).size() / 1000);
    EXPECT_NE(lastProgress.find("K/" + total + "k ("), std::string::npos) << lastProgress;

    // The archive's top folder became "java": its bin folder lies directly inside.
    EXPECT_FALSE(fs::exists("java/bin/stale"));
    EXPECT_EQ(namesIn("java"), namesIn(test_support::runtimeImage()));
    std::string version = commandOutput("java/bin/java -version");
    EXPECT_NE(version.find("version \""), std::string::npos) << version;
    EXPECT_EQ(readText("cache/java.zip"), readText(archive));
    EXPECT_TRUE(namesIn("cache/java").empty());

    std::string log = accessLogWith(server, "/archives/runtime.tar.gz");
    EXPECT_NE(log.find("\"GET " + runtimeRequestPath() + " HTTP/1.1\" 307"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /archives/runtime.tar.gz HTTP/1.1\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"VELDRASK/1.0\""), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(BothArchiveForms, GetJavaGoodRunTest, ::testing::Values("targz", "zip"),
                         [](const auto& info) { return info.param == "zip" ? "Zip" : "TarGz"; });

TEST_F(GetJavaTest, NetworkDownLeavesTheLineAsItWas) {
    settings().javaHost = "nohost.invalid";
    fs::createFolders("java");
    install();
    expectFailedWith("Java: needs download");
    EXPECT_FALSE(fs::exists("cache/java.zip"));
}

// The only failure that leaves the button: the old runtime cannot be removed (a folder of another
// user's, without write permission). A later click starts again from the removal.
TEST_F(GetJavaTest, ARuntimeThatCannotBeRemovedKeepsTheButtonForALaterClick) {
    settings().javaHost = "nohost.invalid";
    fs::createFolders("java/bin");
    writeText("java/bin/java", "old runtime");
    ::chmod("java/bin", 0555);
    VELDRASK_GIVE_TO_ANOTHER_USER("java/bin");
    {
        test_support::PermissionsObeyed obeyed;
        EXPECT_TRUE(getJava().failed());
    }
    ::chmod("java/bin", 0755);
    EXPECT_FALSE(state().downloadingJava);
    EXPECT_EQ(state().javaStatus.text(), "Java: needs download");
    EXPECT_EQ(readText("java/bin/java"), "old runtime");

    install();
    expectFailedWith("Java: needs download");
}

TEST_F(GetJavaTest, NotFoundWritesNoArchive) {
    test_support::NginxServer server(served.path(), apiRedirectTo("/archives/missing.tar.gz"));
    settings().javaHost = server.host();
    install();
    expectFailedWith("Java: needs download");
    EXPECT_FALSE(fs::exists("cache/java.zip"));
    std::string log = accessLogWith(server, "/archives/missing.tar.gz");
    EXPECT_NE(log.find("\"GET /archives/missing.tar.gz HTTP/1.1\" 404"), std::string::npos) << log;
}

TEST_F(GetJavaTest, BodyCutMidwayKeepsTheLastProgressTextAndThePartialArchive) {
    std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'J');
    test_support::FaultServer api({.answers = {cut}, .ending = test_support::FaultServer::Ending::abrupt});
    settings().javaHost = api.host();
    install();
    expectFailedWith("5K/100k (5 kbps)");
    EXPECT_EQ(readText("cache/java.zip"), std::string(5000, 'J'));
    EXPECT_FALSE(fs::exists("cache/java"));
    EXPECT_NE(api.recordedRequests().find("GET " + runtimeRequestPath() + " HTTP/1.1\r\n"), std::string::npos);
}

// Unpacking failures: the line keeps "Java: extracting...", the archive stays in the cache and
// what was unpacked of it is gone.
TEST_F(GetJavaTest, ArchivesThatCannotBeUnpackedStopAtExtracting) {
    std::string runtime = readText(test_support::runtimeTarGz());
    writeText(served / "cut.tar.gz", runtime.substr(0, runtime.size() / 2));
    std::string flipped = runtime;
    for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 256; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    writeText(served / "flipped.tar.gz", flipped);
    writeText(served / "page.html", "<!DOCTYPE html><html><body>Service unavailable</body></html>");
    // An entry that would land beside the extraction folder, as a hostile server might send.
    run("python3 -c \"import io, tarfile\n"
        "with tarfile.open('" + served / "hostile.tar.gz" + "', 'w:gz') as t:\n"
        "    for name in ('jdk/bin/java', '../escape'):\n"
        "        info = tarfile.TarInfo(name); data = b'x'; info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\"");

    std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in half", served / "cut.tar.gz"},
        {"damaged inside", served / "flipped.tar.gz"},
        {"not an archive", served / "page.html"},
        {"an entry outside", served / "hostile.tar.gz"},
    };
    // Damage that only a checksum shows, in both archive forms.
    for (const test_support::DamagedArchive& damaged : test_support::damagedTarGzs(test_support::runtimeTarGz())) {
        std::string path = served / ("damaged-" + std::to_string(cases.size()) + ".tar.gz");
        writeText(path, damaged.bytes);
        cases.emplace_back(damaged.what, path);
    }
    std::string data(20000, 'j');
    test_support::writeZip(served / "runtime.zip", {{"jdk/", ""}, {"jdk/bin/", ""}, {"jdk/bin/java", data, true},
                                                {"jdk/lib/modules", data, false}});
    for (const char* member : {"jdk/bin/java", "jdk/lib/modules"}) {
        std::string path = served / ("damaged-" + std::to_string(cases.size()) + ".zip");
        writeText(path, test_support::withMemberByteChanged(readText(served / "runtime.zip"), member));
        cases.emplace_back(std::string("zip with a byte changed in ") + member, path);
    }
    for (const auto& [what, archivePath] : cases) {
        SCOPED_TRACE(what);
        freshStart();
        test_support::NginxServer server(served.path(), publish(archivePath));
        settings().javaHost = server.host();
        install();
        expectFailedWith("Java: extracting...");
        EXPECT_FALSE(fs::exists("cache/java"));
        EXPECT_EQ(readText("cache/java.zip"), readText(archivePath));
        EXPECT_FALSE(fs::exists(work / "escape"));
        EXPECT_FALSE(fs::exists(work / "cache/escape"));
    }
}

TEST_F(GetJavaTest, SeveralTopFoldersInstallTheFirstListedAndLeaveTheRest) {
    std::string archive = smallArchive("several", {"a-file", "first/bin/java", "second/bin/java", "third/"});
    test_support::NginxServer server(served.path(), publish(archive));
    settings().javaHost = server.host();
    install();
    ASSERT_FALSE(lastRun.failed());
    EXPECT_EQ(state().javaStatus.text(), "Java: good to go");
    EXPECT_TRUE(state().javaExists);

    // The folder moved is the first plain folder that listing the extraction folder gave: unpack
    // the same archive the same way beside it and list that.
    archive::extract("cache/java.zip", "replay", archive::Format::gzipTar);
    std::string first;
    fs::FolderListing listing("replay");
    fs::FolderEntry entry;
    while (first.empty() && listing.next(entry))
        if (entry.kind == fs::EntryKind::folder) first = entry.name;
    ASSERT_FALSE(first.empty());
    std::set<std::string> rest{"a-file", "first", "second", "third"};
    rest.erase(first);
    EXPECT_EQ(namesIn("cache/java"), rest);
    EXPECT_EQ(namesIn("java"), namesIn("replay/" + first));
}

// No folder at the top level means the archive holds no runtime: a failure, not an install.
TEST_F(GetJavaTest, NoTopFolderIsAFailureThatKeepsExtracting) {
    std::string archive = smallArchive("flat", {"bin-java", "release"});
    test_support::NginxServer server(served.path(), publish(archive));
    settings().javaHost = server.host();
    install();
    expectFailedWith("Java: extracting...");
    EXPECT_EQ(namesIn("cache/java"), (std::set<std::string>{"bin-java", "release"}));
}

TEST_F(GetJavaTest, FollowsFiveRedirectsAndTakesTheSixthAnswerAsFinal) {
    std::string archive = smallArchive("small", {"jdk-small/bin/java"});
    fs::createFolders(served / "archives");
    fs::copyFile(archive, served / "archives/small.tar.gz");
    std::string hops;
    for (int i = 1; i <= 5; ++i)
        hops += "location = /hop" + std::to_string(i) + " { return 307 https://$host:$server_port" +
                (i < 5 ? "/hop" + std::to_string(i + 1) : std::string("/archives/small.tar.gz")) + "; }\n";

    {
        SCOPED_TRACE("five redirects");
        test_support::NginxServer server(served.path(), apiRedirectTo("/hop2") + hops);
        settings().javaHost = server.host();
        install();
        ASSERT_FALSE(lastRun.failed());
        EXPECT_EQ(state().javaStatus.text(), "Java: good to go");
        EXPECT_EQ(readText("java/bin/java"), "content of jdk-small/bin/java");
    }
    {
        SCOPED_TRACE("six redirects");
        freshStart();
        test_support::NginxServer server(served.path(), apiRedirectTo("/hop1") + hops);
        settings().javaHost = server.host();
        install();
        expectFailedWith("Java: extracting...");
        // The sixth answer is the last hop's redirect page, stored as the archive.
        EXPECT_NE(readText("cache/java.zip").find("307 Temporary Redirect"), std::string::npos);
        std::string log = accessLogWith(server, "GET /hop5 ");
        EXPECT_NE(log.find("GET /hop5 "), std::string::npos) << log;
        EXPECT_EQ(log.find("/archives/small.tar.gz"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace veldrask
