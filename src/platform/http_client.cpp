// Placeholder until the HTTPS client lands: every request fails clearly.
#include "platform/http_client.hpp"

namespace veldrask::http {
class TlsContext {};
TlsContext& defaultTlsContext() { throw TlsError("HTTPS is not available in this build"); }
struct HttpClient::Impl {};
void HeaderSet::set(std::string_view name, std::string value) { (void)name; (void)value; }
HttpClient::HttpClient(int, TlsContext&, const HeaderSet&) {}
HttpClient::~HttpClient() = default;
Future<Response> HttpClient::head(std::string) { throw TlsError("HTTPS is not available in this build"); }
Future<void> HttpClient::downloadFile(std::string, std::string) { throw TlsError("HTTPS is not available in this build"); }
void HttpClient::close() {}
const std::string& HeaderSet::value(std::string_view name) const { throw KeyError("key not found: " + std::string(name)); }
}  // namespace veldrask::http
