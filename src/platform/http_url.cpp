/*
 * Splits an https address into the parts a request needs, and turns a redirect's location into the
 * next address to parse. parseUrl cuts the text in order: scheme, authority, target without its
 * fragment, then host and port out of the authority; a part that fails its check raises ValueError
 * through badAddress. resolveLocation relies on a base that parseUrl built and returns plain text
 * without checking it, so the result has to go through parseUrl before it is fetched.
 */
#include "platform/http_url.hpp"
#include "platform/http_parser.hpp"

#include <arpa/inet.h>

#include "platform/failure.hpp"

namespace veldrask::http {
namespace {

[[noreturn]] void badAddress(std::string_view why, std::string_view address) {
    throw ValueError(std::string(why) + ": " + std::string(address));
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a leading "scheme:" (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )), or 0.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

std::string encodeTarget(std::string_view target) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : target) {
        // The percent sign passes through unchanged, so escapes already in the target are not
        // encoded twice. A space becomes %20: 0x20 >> 4 is 2 and 0x20 & 15 is 0.
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void checkPort(std::string_view port, std::string_view address) {
    // Five digits at most keep value within 99999, so it cannot overflow before the range check. A
    // colon with nothing after it is refused here too.
    if (port.empty() || port.size() > 5) badAddress("bad port in address", address);
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') badAddress("bad port in address", address);
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) badAddress("bad port in address", address);
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        if (path.substr(0, 3) == "../") {
            path.remove_prefix(3);
        } else if (path.substr(0, 2) == "./") {
            path.remove_prefix(2);
        } else if (path.substr(0, 3) == "/./") {
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.substr(0, 4) == "/../" || path == "/..") {
            // Drops the ".." and the last segment already written: with "/a/b" in out, "/../c"
            // leaves "/c" to read and "/a" in out. At the root there is nothing to cut, so a
            // surplus ".." vanishes.
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            auto slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // The search starts at 1 so that a leading slash stays with its segment: "/a/b" is
            // moved as "/a", then "/b".
            auto next = path.find('/', 1);
            out.append(path.substr(0, next));
            path.remove_prefix(next == std::string_view::npos ? path.size() : next);
        }
    }
    return out;
}

}  // namespace

Url parseUrl(std::string_view address) {
    std::size_t schemeEnd = schemeLength(address);
    if (schemeEnd == 0 || address.substr(schemeEnd, 3) != "://") badAddress("not an HTTPS address", address);
    if (asciiLower(address.substr(0, schemeEnd)) != "https")
        badAddress("only HTTPS addresses are fetched, not", address);

    std::string_view rest = address.substr(schemeEnd + 3);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    target = target.substr(0, target.find('#'));

    // Runs over the whole authority before it is split, so host, port and the stored authority all
    // hold printable ASCII without user information.
    for (unsigned char c : authority)
        if (c <= 0x20 || c >= 0x7f || c == '@' || c == '\\') badAddress("bad host in address", address);

    Url url;
    url.authority = std::string(authority);
    url.port = "443";
    std::string_view host = authority;
    std::string_view afterHost;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) badAddress("bad host in address", address);
        afterHost = host.substr(close + 1);
        // The brackets go because isNumericHost hands the host to inet_pton, which does not accept
        // them; url.authority keeps them.
        host = host.substr(1, close - 1);
        if (!afterHost.empty() && afterHost.front() != ':') badAddress("bad host in address", address);
    } else {
        auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            afterHost = host.substr(colon);
            host = host.substr(0, colon);
        }
    }
    if (!afterHost.empty()) {
        checkPort(afterHost.substr(1), address);
        url.port = std::string(afterHost.substr(1));
    }
    if (host.empty()) badAddress("no host in address", address);
    url.host = std::string(host);
    url.target = encodeTarget(target);
    if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
    return url;
}

std::string resolveLocation(const Url& base, std::string_view location) {
    location = location.substr(0, location.find('#'));
    if (schemeLength(location) != 0) return std::string(location);
    if (location.substr(0, 2) == "//") return "https:" + std::string(location);

    const std::string origin = "https://" + base.authority;
    std::string_view basePath = base.target;
    basePath = basePath.substr(0, basePath.find('?'));
    // A location that was only a fragment is empty by now and names the base address again, query
    // included.
    if (location.empty()) return origin + base.target;
    if (location.front() == '?') return origin + std::string(basePath) + std::string(location);

    auto queryStart = location.find('?');
    // The query is set aside so that dots and slashes inside it are not taken for path segments.
    std::string_view path = location.substr(0, queryStart);
    std::string_view query = queryStart == std::string_view::npos ? std::string_view() : location.substr(queryStart);
    std::string merged;
    if (path.front() == '/') {
        merged = std::string(path);
    } else {
        // Replaces the last segment of the base path: "/a/b" with "../c" merges to "/a/../c",
        // which removeDotSegments reduces to "/c".
        merged = std::string(basePath.substr(0, basePath.rfind('/') + 1));
        merged += path;
    }
    std::string clean = removeDotSegments(merged);
    if (clean.empty() || clean.front() != '/') clean.insert(0, "/");
    return origin + clean + std::string(query);
}

bool isNumericHost(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace veldrask::http
