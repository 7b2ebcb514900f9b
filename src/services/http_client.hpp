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

// A server that stays silent or trickles must not hold a request for ever.
struct HttpLimits {
  // To connect, TLS handshake included.
  std::chrono::milliseconds connect{30000};
  // The whole request, from the start of the connection to the last byte of the body; none
  // when absent.
  std::optional<std::chrono::milliseconds> deadline{};
  // Once connected: a stretch of `window` in which fewer than `floor_speed` bytes a second
  // arrive ends the request, be the server silent or trickling.
  std::chrono::seconds window{60};
  long floor_speed = 1;
};

// Below this for a whole window, a download counts as stalled: far under any real connection.
inline constexpr long kDownloadFloorSpeed = 4096;

// The limits of the update requests, by what the body is; tests set short ones.
struct UpdateLimits {
  // A release record, an update manifest or a checksum list: a few kilobytes, answered in
  // about a minute in all.
  HttpLimits answer{.deadline = std::chrono::seconds(60)};
  // A program: megabytes, however long they take, as long as they keep coming.
  HttpLimits download{.floor_speed = kDownloadFloorSpeed};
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
    timeout,    // a limit of the request struck first
  };
  Kind kind = Kind::send;
  long status = 0;
  std::string url;
  std::size_t max_body = 0;
  // For `timeout`: which limit, in words ("no whole answer within 60 s").
  std::string limit{};

  // "error sending request for url (…)" and its kin; the status description for `status`.
  std::string description() const;
};

[[nodiscard]] std::expected<HttpResponse, HttpFailure> http_get(const HttpGet& request);

// An absolute address whose scheme is https, read as http_get reads it.
bool is_https_url(const std::string& address);

// `address` without the user name and password it may carry: http_get sends none and no
// failure shows one.
std::string address_without_credentials(const std::string& address);

// The status as the failure texts show it ("404 Not Found"); a code missing from the table
// reads "<n> <unknown status code>".
std::string status_description(long status);

// "error decoding response body for url (…)": what a body that cannot be read as the expected
// record is reported as.
std::string decoding_failure(std::string_view url);

}  // namespace vorin
