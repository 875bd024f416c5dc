// Addresses the client accepts (HTTPS only) and how a redirect's location is resolved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/http_url.hpp"

namespace veldrask::http {
namespace {

TEST(HttpUrlTest, HttpsAddressesSplitIntoHostPortAndTarget) {
    struct Case {
        const char* address;
        const char* host;
        const char* authority;
        const char* port;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"https://example.org/v3/binary?x=1", "example.org", "example.org", "443", "/v3/binary?x=1"},
        {"https://example.org", "example.org", "example.org", "443", "/"},
        {"https://example.org?q", "example.org", "example.org", "443", "/?q"},
        {"HTTPS://localhost:8443/a/b", "localhost", "localhost:8443", "8443", "/a/b"},
        {"https://127.0.0.1:9/x#fragment", "127.0.0.1", "127.0.0.1:9", "9", "/x"},
        {"https://[::1]:4443/x", "::1", "[::1]:4443", "4443", "/x"},
        {"https://h/a b\x01\xff", "h", "h", "443", "/a%20b%01%FF"},
    };
    for (const Case& c : cases) {
        Url url = parseUrl(c.address);
        EXPECT_EQ(url.host, c.host) << c.address;
        EXPECT_EQ(url.authority, c.authority) << c.address;
        EXPECT_EQ(url.port, c.port) << c.address;
        EXPECT_EQ(url.target, c.target) << c.address;
    }
}

TEST(HttpUrlTest, AnythingButHttpsIsAValueError) {
    for (const char* address : {"http://example.org/x", "ftp://example.org/x", "example.org/x", "/x", "",
                                "https:/x", "file:///etc/passwd", "https://", "https://:443/x", "https://h:0/",
                                "https://h:65536/", "https://h:12a/", "https://h:/", "https://user@h/x",
                                "https://h x/", "https://[::1/", "https://[::1]x/"}) {
        EXPECT_THROW(parseUrl(address), ValueError) << address;
    }
}

TEST(HttpUrlTest, ALocationResolvesAgainstTheAnsweredAddress) {
    Url base = parseUrl("https://host:8443/dir/sub/file?old=1");
    struct Case {
        const char* location;
        const char* resolved;
    };
    const std::vector<Case> cases = {
        {"https://other/x", "https://other/x"},
        {"http://other/x", "http://other/x"},  // resolved as it stands; fetching it is refused
        {"//other:1/x", "https://other:1/x"},
        {"/abs?q=2", "https://host:8443/abs?q=2"},
        {"next", "https://host:8443/dir/sub/next"},
        {"../up/x?y", "https://host:8443/dir/up/x?y"},
        {"./same", "https://host:8443/dir/sub/same"},
        {"../../../../top", "https://host:8443/top"},
        {"?q=3", "https://host:8443/dir/sub/file?q=3"},
        {"/a/./b/../c", "https://host:8443/a/c"},
        {"", "https://host:8443/dir/sub/file?old=1"},
        {"x#frag", "https://host:8443/dir/sub/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveLocation(base, c.location), c.resolved) << c.location;
}

TEST(HttpUrlTest, NumericHostsAreRecognised) {
    EXPECT_TRUE(isNumericHost("127.0.0.1"));
    EXPECT_TRUE(isNumericHost("::1"));
    EXPECT_FALSE(isNumericHost("localhost"));
    EXPECT_FALSE(isNumericHost("127.0.0.1.example"));
}

}  // namespace
}  // namespace veldrask::http
