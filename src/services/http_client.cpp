#include "services/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/text.hpp"

namespace vorin {

namespace {

constexpr long kMaxRedirects = 10;

bool is_success(long status) { return status >= 200 && status <= 299; }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An address the client can use: absolute, http or https. No scheme is guessed.
bool usable_address(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string_view text(scheme);
  bool web = text == "http" || text == "https";
  curl_free(scheme);
  return web;
}

struct Transfer {
  CURL* handle = nullptr;
  const HttpGet* request = nullptr;
  std::string body;
  // Set once the headers of the answer that curl does not follow have ended.
  bool answered = false;
  bool location_seen = false;
  bool refused = false;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return platform::ascii_lowercase(text.substr(0, prefix.size())) == prefix;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.answered = false;
    transfer.location_seen = false;
  } else if (starts_with_ci(line, "location:")) {
    transfer.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    bool followed = status >= 300 && status <= 399 && transfer.location_seen;
    if (status >= 200 && !followed) transfer.answered = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A refused answer's body is never read.
  if (!is_success(status)) {
    transfer.refused = true;
    return 0;
  }
  std::size_t piece = size * count;
  transfer.body.append(data, piece);
  if (transfer.request->on_piece) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    transfer.request->on_piece(piece, total);
  }
  return piece;
}

std::string effective_url(CURL* handle, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
    return url;
  return fallback;
}

}  // namespace

std::string HttpFailure::description() const {
  switch (kind) {
    case Kind::builder:
      return fmt::format("builder error for url ({})", url);
    case Kind::send:
      return fmt::format("error sending request for url ({})", url);
    case Kind::redirect:
      return fmt::format("error following redirect for url ({})", url);
    case Kind::status:
      return status_description(status);
    case Kind::body:
      return decoding_failure(url);
  }
  return {};
}

std::string decoding_failure(std::string_view url) {
  return fmt::format("error decoding response body for url ({})", url);
}

std::expected<HttpResponse, HttpFailure> http_get(const HttpGet& request) {
  using Kind = HttpFailure::Kind;
  if (!usable_address(request.url))
    return std::unexpected(HttpFailure{Kind::builder, 0, request.url});

  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpFailure{Kind::builder, 0, request.url});
  CURL* easy = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  bool accept_set = false;
  for (const auto& header : request.headers) {
    add_header(fmt::format("{}: {}", header.name, header.value));
    if (starts_with_ci(header.name, "accept") && header.name.size() == 6) accept_set = true;
  }
  // libcurl would add "Accept: */*" of its own.
  if (!accept_set) add_header("Accept:");

  Transfer transfer;
  transfer.handle = easy;
  transfer.request = &request;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // Left alone, libcurl would follow an endless loop of redirects.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An empty proxy also overrides the proxy variables of the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!request.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str());
    // The built-in certificate folder would otherwise still vouch for the system's authorities.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(easy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string answered_url = effective_url(easy, request.url);
  std::string asked_url = redirects > 0 ? answered_url : request.url;

  if (code == CURLE_TOO_MANY_REDIRECTS)
    return std::unexpected(HttpFailure{Kind::redirect, 0, asked_url});
  if (code != CURLE_OK && !transfer.answered)
    return std::unexpected(HttpFailure{Kind::send, 0, asked_url});
  if (!is_success(status)) return std::unexpected(HttpFailure{Kind::status, status, answered_url});
  if (code != CURLE_OK) return std::unexpected(HttpFailure{Kind::body, status, answered_url});

  return HttpResponse{status, std::move(answered_url), std::move(transfer.body)};
}

std::string status_description(long status) {
  std::string_view phrase;
  switch (status) {
    case 100:
      phrase = "Continue";
      break;
    case 101:
      phrase = "Switching Protocols";
      break;
    case 102:
      phrase = "Processing";
      break;
    case 200:
      phrase = "OK";
      break;
    case 201:
      phrase = "Created";
      break;
    case 202:
      phrase = "Accepted";
      break;
    case 203:
      phrase = "Non Authoritative Information";
      break;
    case 204:
      phrase = "No Content";
      break;
    case 205:
      phrase = "Reset Content";
      break;
    case 206:
      phrase = "Partial Content";
      break;
    case 207:
      phrase = "Multi-Status";
      break;
    case 208:
      phrase = "Already Reported";
      break;
    case 226:
      phrase = "IM Used";
      break;
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 402:
      phrase = "Payment Required";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 406:
      phrase = "Not Acceptable";
      break;
    case 407:
      phrase = "Proxy Authentication Required";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 411:
      phrase = "Length Required";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 414:
      phrase = "URI Too Long";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 416:
      phrase = "Range Not Satisfiable";
      break;
    case 417:
      phrase = "Expectation Failed";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 421:
      phrase = "Misdirected Request";
      break;
    case 422:
      phrase = "Unprocessable Entity";
      break;
    case 423:
      phrase = "Locked";
      break;
    case 424:
      phrase = "Failed Dependency";
      break;
    case 426:
      phrase = "Upgrade Required";
      break;
    case 428:
      phrase = "Precondition Required";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 431:
      phrase = "Request Header Fields Too Large";
      break;
    case 451:
      phrase = "Unavailable For Legal Reasons";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    case 505:
      phrase = "HTTP Version Not Supported";
      break;
    case 506:
      phrase = "Variant Also Negotiates";
      break;
    case 507:
      phrase = "Insufficient Storage";
      break;
    case 508:
      phrase = "Loop Detected";
      break;
    case 510:
      phrase = "Not Extended";
      break;
    case 511:
      phrase = "Network Authentication Required";
      break;
    default:
      phrase = "<unknown status code>";
      break;
  }
  return fmt::format("{} {}", status, phrase);
}

}  // namespace vorin
