/*
 * Learns the newest run from the address a HEAD answer points to, and cuts the run id from the end
 * of that address.
 */
#include "launcher/build_lookup.hpp"

#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "platform/http_client.hpp"
#include "platform/tls.hpp"

namespace veldrask {

std::string latestRunUrl() { return "https://" + settings().sourceHost + std::string(latestRunPath); }

Future<std::string> getQuenthUrl() {
    http::TlsContext& tls = http::defaultTlsContext();
    // The lookup's client is never closed: its connection stays registered for the whole run.
    http::HttpClient client(0, tls, state().headers);
    // The client was built with a redirect limit of 0, so the redirect itself is the answer.
    http::Response answer = co_await client.head(latestRunUrl());
    co_return answer.headers.value("location");
}

// ".../runs/512" gives "512"; text without a slash comes back whole, and text ending in one gives
// an empty id.
std::string runIdOf(std::string_view runAddress) {
    auto slash = runAddress.rfind('/');
    return std::string(slash == std::string_view::npos ? runAddress : runAddress.substr(slash + 1));
}

Future<std::string> getQuenthVersion() {
    std::string runAddress = co_await getQuenthUrl();
    co_return runIdOf(runAddress);
}

}  // namespace veldrask
