#pragma once
// The addresses the HTTP client fetches: https://host[:port]/path?query only. Any other scheme
// is a ValueError, since what is downloaded is later run: nothing is fetched in the clear.
#include <string>
#include <string_view>

namespace veldrask::http {

struct Url {
    std::string host;       // without the brackets of an IPv6 address
    std::string authority;  // host[:port] as the address writes it: the Host header
    std::string port;       // "443" unless the address names one
    std::string target;     // path and query, never empty, without the fragment
};

// Raises ValueError for another scheme, a missing host, user information, a bad port.
// Bytes of the target that cannot go on a request line (controls, space, non-ASCII) are
// percent-encoded.
Url parseUrl(std::string_view address);

// The address a redirect's location names, resolved against the address that was answered:
// absolute ("https://..."), scheme-relative ("//host/..."), absolute path, query or relative path.
std::string resolveLocation(const Url& base, std::string_view location);

// True for a numeric IPv4 or IPv6 address (which gets no server name indication).
bool isNumericHost(const std::string& host);

}  // namespace veldrask::http
