#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// The HTTP client of the updates: one new libcurl handle per request, no time limit, no proxy,
// redirects followed (at most ten), the whole body read into memory.

struct HttpHeader {
  std::string name;
  std::string value;
};

// Called for each piece of the body with its size and the total size the server announced.
using HttpPieceCallback =
    std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

struct HttpGet {
  std::string url;
  // Sent in this order; these are the only headers the program sets.
  std::vector<HttpHeader> headers;
  // A CA bundle trusted instead of the system's; empty for the system's.
  std::string ca_file;
  HttpPieceCallback on_piece;
};

struct HttpResponse {
  long status = 0;
  // The address that answered, after redirects.
  std::string url;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    builder,   // the address cannot be used
    send,      // no answer: name lookup, connection, TLS, connection lost before the status
    redirect,  // the chain of redirects grew too long
    status,    // an answer outside 200-299; its body was not read
    body,      // the body broke off
  };
  Kind kind = Kind::send;
  long status = 0;
  std::string url;

  // "error sending request for url (…)" and its kin; the status description for `status`.
  std::string description() const;
};

std::expected<HttpResponse, HttpFailure> http_get(const HttpGet& request);

// "404 Not Found"; a code without a reason phrase gives "<number> <unknown status code>".
std::string status_description(long status);

// "error decoding response body for url (…)": what a body that cannot be read as the expected
// record is reported as.
std::string decoding_failure(std::string_view url);

}  // namespace vorin
