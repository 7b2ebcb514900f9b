#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// HTTP for the update commands: a fresh libcurl handle per request, so nothing carries over
// from one check to the next; redirects stay on HTTPS once there; bodies are kept in memory.

struct HttpHeader {
  std::string name;
  std::string value;
};

// Drives the progress of a download: the bytes just received, and the announced total if any.
using HttpChunkCallback =
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A server that stays silent must not hold a request for ever.
struct HttpLimits {
  // To connect, TLS handshake included.
  std::chrono::milliseconds connect{30000};
  // Once connected: a stretch this long in which the body grows by less than a byte a second
  // ends the request, be the server silent or trickling.
  std::chrono::seconds idle{60};
};

// The most a JSON answer (a release, an update manifest) or a checksum list may hold.
inline constexpr std::size_t kMaxJsonBody = 8 * 1024 * 1024;
// The most a downloaded program (yt-dlp, the application's installer) may hold: far above any
// real one, and well short of what a server that never stops could make the program hold.
inline constexpr std::size_t kMaxProgramBody = 512 * 1024 * 1024;

// The size bounds of the update requests, by what the body is; tests set small ones.
struct BodyBounds {
  std::size_t json = kMaxJsonBody;
  std::size_t program = kMaxProgramBody;
};

struct HttpGet {
  std::string url;
  // Sent in this order; these are the only headers the program sets.
  std::vector<HttpHeader> headers;
  // A CA bundle trusted instead of the system's; empty for the system's.
  std::string ca_file;
  HttpChunkCallback on_chunk;
  HttpLimits limits{};
  // A longer body fails as `too_large`; none when absent.
  std::optional<std::size_t> max_body{};
};

struct HttpResponse {
  long status = 0;
  // The address that answered, after redirects.
  std::string url;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    builder,    // the address cannot be used
    send,       // no status line came back (lookup, connect, TLS or an early hang-up)
    redirect,   // the chain of redirects grew too long, or led from HTTPS to plain HTTP
    status,     // an answer outside 200-299; its body was not read
    body,       // the body broke off
    too_large,  // the body grew past the request's `max_body`
  };
  Kind kind = Kind::send;
  long status = 0;
  std::string url;
  std::size_t max_body = 0;

  // "error sending request for url (…)" and its kin; the status description for `status`.
  std::string description() const;
};

[[nodiscard]] std::expected<HttpResponse, HttpFailure> http_get(const HttpGet& request);

// An absolute address whose scheme is https, read as http_get reads it.
bool is_https_url(const std::string& address);

// The status as the failure texts show it ("404 Not Found"); a code missing from the table
// reads "<n> <unknown status code>".
std::string status_description(long status);

// "error decoding response body for url (…)": what a body that cannot be read as the expected
// record is reported as.
std::string decoding_failure(std::string_view url);

}  // namespace vorin
