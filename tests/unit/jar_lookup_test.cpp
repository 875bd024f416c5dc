#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/jar_lookup.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::TempFolder;
using test_support::WorkingDirectory;
using test_support::writeText;

class JarLookupTest : public ::testing::Test {
protected:
    JarLookupTest() { createLauncherState().clientDir = "client"; }
    TempFolder folder;
    WorkingDirectory here{folder.path()};
};

struct LibEntry {
    enum Kind { file, folder, folderLink, fileLink, danglingLink } kind;
    std::string path;  // below the client folder
};

struct LookupCase {
    const char* name;
    bool makeLib;
    std::vector<LibEntry> entries;
    std::string expected;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class JarLookupCaseTest : public JarLookupTest, public ::testing::WithParamInterface<LookupCase> {};

void make(const LibEntry& entry) {
    std::string path = "client/" + entry.path;
    fs::createFolders(path.substr(0, path.rfind('/')));
    switch (entry.kind) {
        case LibEntry::file: writeText(path, "jar"); break;
        case LibEntry::folder: fs::createFolders(path); break;
        case LibEntry::folderLink:
            fs::createFolders("elsewhere/folder");
            ASSERT_EQ(::symlink("../../elsewhere/folder", path.c_str()), 0);
            break;
        case LibEntry::fileLink:
            writeText("target.jar", "jar");
            ASSERT_EQ(::symlink("../../target.jar", path.c_str()), 0);
            break;
        case LibEntry::danglingLink: ASSERT_EQ(::symlink("../../nowhere.jar", path.c_str()), 0); break;
    }
}

TEST_P(JarLookupCaseTest, FindsTheFirstEntryWhoseNameBeginsWithThePrefix) {
    if (GetParam().makeLib) fs::createFolders("client/lib");
    for (const auto& entry : GetParam().entries) make(entry);
    EXPECT_EQ(getJarPath(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JarLookupCaseTest,
    ::testing::Values(
        LookupCase{"NoClientFolder", false, {}, ""},
        LookupCase{"NoLibFolder", false, {{LibEntry::file, "pellan-client-1.0.jar"}}, ""},
        LookupCase{"LibIsAFile", false, {{LibEntry::file, "lib"}}, ""},
        LookupCase{"EmptyLib", true, {}, ""},
        LookupCase{"JarBesideAnotherFile", true,
                   {{LibEntry::file, "lib/readme.txt"}, {LibEntry::file, "lib/pellan-client-1.0.jar"}},
                   "client/lib/pellan-client-1.0.jar"},
        LookupCase{"AnyExtension", true, {{LibEntry::file, "lib/pellan-client.txt"}}, "client/lib/pellan-client.txt"},
        LookupCase{"ExactlyThePrefix", true, {{LibEntry::file, "lib/pellan-client"}}, "client/lib/pellan-client"},
        LookupCase{"OnlyAMatchingFolder", true, {{LibEntry::folder, "lib/pellan-client-data"}},
                   "client/lib/pellan-client-data"},
        LookupCase{"AMatchingLinkToAFolder", true, {{LibEntry::folderLink, "lib/pellan-client-dir"}},
                   "client/lib/pellan-client-dir"},
        LookupCase{"AMatchingLinkToAFile", true, {{LibEntry::fileLink, "lib/pellan-client-2.jar"}},
                   "client/lib/pellan-client-2.jar"},
        LookupCase{"AMatchingDanglingLink", true, {{LibEntry::danglingLink, "lib/pellan-client-gone.jar"}},
                   "client/lib/pellan-client-gone.jar"},
        LookupCase{"OtherLetterCase", true,
                   {{LibEntry::file, "lib/Pellan-client-1.0.jar"}, {LibEntry::file, "lib/PELLAN-CLIENT.jar"},
                    {LibEntry::file, "lib/pellan-Client.jar"}},
                   ""},
        LookupCase{"ShorterThanThePrefix", true, {{LibEntry::file, "lib/pellan-clien"}}, ""},
        LookupCase{"PrefixNotAtTheStart", true, {{LibEntry::file, "lib/x-pellan-client.jar"}}, ""},
        LookupCase{"OnlyInASubFolder", true, {{LibEntry::file, "lib/deps/pellan-client-1.0.jar"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The entries as the platform lists them, read here without the file-system layer.
std::vector<std::string> platformOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* item = ::readdir(dir))
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
    ::closedir(dir);
    return names;
}

TEST_F(JarLookupTest, SeveralMatchesGiveTheOneListedFirst) {
    fs::createFolders("client/lib");
    for (const char* name : {"a.txt", "pellan-client-1.0.jar", "pellan-client-0.9.jar", "pellan-client-extra",
                             "z.jar", "pellan-client-2.0.jar", "pellan-client"})
        writeText(std::string("client/lib/") + name, "x");
    std::string first;
    for (const auto& name : platformOrder("client/lib"))
        if (first.empty() && name.rfind("pellan-client", 0) == 0) first = name;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(getJarPath(), "client/lib/" + first);
}

TEST_F(JarLookupTest, SearchesAfreshOnEveryCallUnderTheCurrentClientFolder) {
    fs::createFolders("client/lib");
    writeText("client/lib/pellan-client-1.0.jar", "x");
    EXPECT_EQ(getJarPath(), "client/lib/pellan-client-1.0.jar");
    fs::removeTree("client/lib/pellan-client-1.0.jar");
    writeText("client/lib/pellan-client-1.1.jar", "x");
    EXPECT_EQ(getJarPath(), "client/lib/pellan-client-1.1.jar");
    fs::removeTree("client/lib");
    EXPECT_EQ(getJarPath(), "");

    fs::createFolders("other place/lib");
    writeText("other place/lib/pellan-client.jar", "x");
    state().clientDir = "other place";
    EXPECT_EQ(getJarPath(), "other place/lib/pellan-client.jar");
    state().clientDir = folder / "other place";
    EXPECT_EQ(getJarPath(), folder / "other place/lib/pellan-client.jar");
}

}  // namespace
}  // namespace veldrask
