/*
 * Performs one HTTP GET through a fresh libcurl easy handle and sorts every outcome into an
 * HttpResponse or a single HttpFailure kind. web_address checks the address and strips any
 * credentials, then http_get sets the headers, limits, proxy and CA options. Three callbacks share
 * one Transfer record on http_get's stack: on_header follows the header blocks and refuses
 * redirects that carry credentials, on_body checks status and size as the body arrives, and
 * on_connected records that a connection stood. After curl_easy_perform, those flags and curl's
 * result code are ranked in a fixed order to pick the failure. The address helpers keep user names
 * and passwords out of every URL a failure shows.
 */
#include "services/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/text.hpp"

namespace vorin {

namespace {

// Past this many followed redirects curl ends with CURLE_TOO_MANY_REDIRECTS, which http_get
// reports as a redirect failure.
constexpr long kMaxRedirects = 10;

bool is_success(long status) { return status >= 200 && status <= 299; }

// std::call_once runs curl_global_init once per process, even when several threads make their
// first request at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free the curl objects on every early return of http_get.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// status_description searches this table by status alone, so the order of entries does not matter;
// a code left out reads as unknown.
constexpr std::array kReasonPhrases = {
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Payload Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{418, "I'm a teapot"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Entity"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

// Copies the part curl allocated and frees curl's copy; gives nullopt both when the part is absent
// and when curl reports an error, so "has a value" means "the address carries this part".
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

struct WebAddress {
  std::string url;
  std::string scheme;
};

// An address the client can use: absolute, http or https, with any user name, password and
// login options dropped; nothing for any other. No scheme is guessed.
std::optional<WebAddress> web_address(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  // A missing scheme is nullopt, which compares unequal to both strings, so it is rejected too.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  constexpr std::array kCredentials = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS};
  bool carries = std::ranges::any_of(
      kCredentials, [&](CURLUPart part) { return url_part(url.get(), part).has_value(); });
  // An address without them stays exactly as written.
  if (!carries) return WebAddress{address, *scheme};
  for (CURLUPart part : kCredentials) curl_url_set(url.get(), part, nullptr, 0);
  auto bare = url_part(url.get(), CURLUPART_URL);
  if (!bare) return std::nullopt;
  return WebAddress{std::move(*bare), std::move(*scheme)};
}

// For an address the client cannot read: everything between "//" and the last "@" before the
// path goes, which is where a user name and password would stand.
std::string without_userinfo(std::string address) {
  // Absolute, or relative to the scheme ("//host/path").
  auto start = address.starts_with("//") ? 0 : address.find("://");
  if (start == std::string::npos) return address;
  start += address.starts_with("//") ? 2 : 3;
  auto end = std::min(address.find_first_of("/?#", start), address.size());
  auto at = address.rfind('@', end - 1);
  // An "@" found before the authority, or only in the path, leaves the text unchanged.
  if (at == std::string::npos || at < start) return address;
  return address.erase(start, at + 1 - start);
}

// Whole seconds are shown in seconds and anything else in milliseconds: 60000 gives "60 s" and
// 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

// The callbacks reach this record through their user pointers, so it must outlive
// curl_easy_perform. The flags describe the header block now being read, and each new status line
// resets some of them.
struct Transfer {
  CURL* handle = nullptr;
  const HttpGet* request = nullptr;
  std::string body;
  // Set once the headers of the answer that curl does not follow have ended.
  bool answered = false;
  // Shows whether the current header block had a Location, which tells a redirect curl will follow
  // from a final 3xx answer.
  bool location_seen = false;
  // Set by on_body just before it aborts the transfer, so that http_get reports the size rather
  // than curl's write error.
  bool too_large = false;
  // Set once a connection stands and the request is about to go; cleared by a followed
  // redirect, whose next request connects anew.
  bool connected = false;
  // A redirect whose target carries credentials is not followed: libcurl would send them. The
  // target as shown, without them.
  std::optional<std::string> refused_location;
};

// `prefix` must already be lowercase, because only the head of `text` is lowercased.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return platform::ascii_lowercase(text.substr(0, prefix.size())) == prefix;
}

// curl calls this once per header line of every answer in the chain, each redirect included, and
// the blank line closes each block.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.answered = false;
    transfer.location_seen = false;
  } else if (starts_with_ci(line, "location:")) {
    transfer.location_seen = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // The 9 is the length of "location:".
    std::string target(platform::trim_ascii(line.substr(9)));
    std::string shown = address_without_credentials(target);
    // Returning fewer bytes than given makes curl abort the transfer before it follows the
    // redirect; http_get then reports refused_location ahead of curl's error.
    if (status >= 300 && status <= 399 && shown != target) {
      transfer.refused_location = std::move(shown);
      return 0;
    }
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    bool followed = status >= 300 && status <= 399 && transfer.location_seen;
    // Status 200 or more leaves out interim 1xx answers. A 3xx without a Location is not followed,
    // so that answer is final.
    if (status >= 200 && !followed) transfer.answered = true;
    if (followed) transfer.connected = false;
  }
  return size * count;
}

// curl calls this once a connection is up and just before the request is sent; CURL_PREREQFUNC_OK
// lets the request go.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Which limit ended a request, in words. libcurl says itself when the low-speed rule struck;
// a clock of our own around the request would disagree with libcurl's by a millisecond now
// and then.
std::string struck_limit(const HttpLimits& limits, const Transfer& transfer,
                         std::string_view curl_error) {
  // The low-speed rule is the only limit that fails with this curl message.
  if (curl_error.starts_with("Operation too slow"))
    return fmt::format("less than {} bytes a second for {}", limits.floor_speed,
                       duration_text(limits.window));
  // While connecting, the nearer of the two limits is the one that strikes.
  if (!transfer.connected && !(limits.deadline && *limits.deadline < limits.connect))
    return fmt::format("no connection within {}", duration_text(limits.connect));
  if (limits.deadline)
    return fmt::format("no whole answer within {}", duration_text(*limits.deadline));
  // Reached with no deadline and a connection already made, so only the low-speed rule remains.
  return fmt::format("less than {} bytes a second for {}", limits.floor_speed,
                     duration_text(limits.window));
}

// Returning less than `size * count` makes curl abort the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A refused answer's body is never read.
  if (!is_success(status)) return 0;
  std::size_t chunk = size * count;
  // The test is written as a subtraction so that the size plus the chunk cannot overflow.
  // body.size() never goes over the limit, because a chunk is appended only when it fits. Example:
  // limit 10, 8 bytes held, and a 3-byte chunk: 3 > 2, so too_large is set.
  if (auto limit = transfer.request->max_body; limit && chunk > *limit - transfer.body.size()) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, chunk);
  if (transfer.request->on_chunk) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    // curl gives -1 when no length was announced, and that becomes no total.
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    transfer.request->on_chunk(chunk, total);
  }
  return chunk;
}

// The last address curl asked, with credentials removed, or `fallback` when curl has none.
std::string effective_url(CURL* handle, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
    return address_without_credentials(url);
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
    case Kind::too_large:
      return fmt::format("response body over {} bytes for url ({})", max_body, url);
    case Kind::timeout:
      return fmt::format("operation timed out ({}) for url ({})", limit, url);
  }
  // Reached only for a value outside the enum.
  return {};
}

std::string decoding_failure(std::string_view url) {
  return fmt::format("error decoding response body for url ({})", url);
}

std::expected<HttpResponse, HttpFailure> http_get(const HttpGet& request) {
  using Kind = HttpFailure::Kind;
  auto address = web_address(request.url);
  // curl could not read this address, so the credentials are cut from the text itself.
  if (!address)
    return std::unexpected(HttpFailure{Kind::builder, 0, without_userinfo(request.url)});
  const std::string& url = address->url;
  const std::string& scheme = address->scheme;

  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpFailure{Kind::builder, 0, url});
  CURL* easy = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // curl_slist_append returns the head of the grown list, or null when it fails and leaves the old
  // list as it was. release comes before reset so the list the new head still contains is not
  // freed.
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
    // Only a header named exactly "accept", in any case, counts; "Accept-Language" does not.
    if (starts_with_ci(header.name, "accept") && header.name.size() == 6) accept_set = true;
  }
  // libcurl would add "Accept: */*" of its own.
  if (!accept_set) add_header("Accept:");

  Transfer transfer;
  transfer.handle = easy;
  transfer.request = &request;

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its timeouts, which matters when requests run on threads
  // of their own.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Limits even the first request to http and https, in addition to the check in web_address.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // What started encrypted stays encrypted.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // Left alone, libcurl would follow an endless loop of redirects.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  const HttpLimits& limits = request.limits;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.deadline)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline->count()));
  // The low-speed rule also ends a server that trickles a byte now and then.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.floor_speed);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.window.count()));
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
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);

  // curl writes its failure text here; struck_limit reads it to tell the low-speed rule from the
  // other limits.
  std::array<char, CURL_ERROR_SIZE> curl_error{};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error.data());
  CURLcode code = curl_easy_perform(easy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string answered_url = effective_url(easy, url);
  // After redirects, the effective URL is also the last one asked; without them it is the address
  // given.
  std::string asked_url = redirects > 0 ? answered_url : url;

  // Checked first: the abort in on_header leaves curl with a write error that would otherwise read
  // as a send failure.
  if (transfer.refused_location)
    return std::unexpected(HttpFailure{Kind::redirect, 0, *transfer.refused_location});
  // A followed redirect to a scheme that is not allowed ends with the refused address.
  bool refused_redirect = code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0;
  if (code == CURLE_TOO_MANY_REDIRECTS || refused_redirect)
    return std::unexpected(HttpFailure{Kind::redirect, 0, asked_url});
  // Checked before the status, because on_body's own abort is why the transfer failed.
  if (transfer.too_large)
    return std::unexpected(
        HttpFailure{Kind::too_large, status, answered_url, request.max_body.value_or(0)});
  // A refused answer is reported as such, whatever became of its body.
  if (transfer.answered && !is_success(status))
    return std::unexpected(HttpFailure{Kind::status, status, answered_url});
  if (code == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(HttpFailure{Kind::timeout, 0,
                                       transfer.answered ? answered_url : asked_url, 0,
                                       struck_limit(limits, transfer, curl_error.data())});
  // Any other curl failure before a final header block means no answer came back.
  if (code != CURLE_OK && !transfer.answered)
    return std::unexpected(HttpFailure{Kind::send, 0, asked_url});
  // Reached only when curl finished but no header block was marked as the final answer.
  if (!is_success(status)) return std::unexpected(HttpFailure{Kind::status, status, answered_url});
  // The answer was a success, so a failure from curl here means the body broke off.
  if (code != CURLE_OK) return std::unexpected(HttpFailure{Kind::body, status, answered_url});

  return HttpResponse{status, std::move(answered_url), std::move(transfer.body)};
}

// Only an address that web_address accepts can be https; anything else is false.
bool is_https_url(const std::string& address) {
  auto parsed = web_address(address);
  return parsed && parsed->scheme == "https";
}

std::string address_without_credentials(const std::string& address) {
  auto parsed = web_address(address);
  // An address curl can read comes back as curl rebuilds it; any other address is cut as text.
  return parsed ? parsed->url : without_userinfo(address);
}

std::string status_description(long status) {
  auto found = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  std::string_view phrase = found == kReasonPhrases.end() ? "<unknown status code>" : found->phrase;
  return fmt::format("{} {}", status, phrase);
}

}  // namespace vorin
