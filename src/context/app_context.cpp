/*
 * Turns the build-generated configuration into the application context and handles absolute
 * addresses through libcurl's URL interface. parse_absolute_url splits an address into a ParsedUrl
 * and url_text joins one back together. build_app_context reads the generated record, parses its
 * version, and adds access control, the default icon and the given web files.
 */
#include "context/app_context.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "context/generated.hpp"

namespace vorin {

namespace {

// Lets unique_ptr release the libcurl URL handle on every return path of parse_absolute_url.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address; none when the address has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // libcurl allocates the returned text itself, so it is copied into a std::string before
  // curl_free releases it.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  // libcurl needs a NUL-terminated string, so the view is copied first.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (code != CURLUE_OK) {
    return std::unexpected(fmt::format("\"{}\": {}", text, curl_url_strerror(code)));
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  // An address that parses but has no scheme or an empty host is refused, so relative forms never
  // reach ParsedUrl.
  if (!scheme || !host || host->empty()) {
    return std::unexpected(fmt::format("\"{}\" is not an absolute address", text));
  }
  ParsedUrl parsed{*scheme, *host, std::nullopt, url_part(url.get(), CURLUPART_PATH).value_or("/")};
  // With no flags, libcurl reports only a port written in the address, so a scheme's default port
  // leaves `port` empty.
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    parsed.port = static_cast<std::uint16_t>(std::stoul(*port));
  }
  return parsed;
}

std::string url_text(const ParsedUrl& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port) text += fmt::format(":{}", *url.port);
  return text + url.path;
}

AppContext build_app_context(EmbeddedWebFiles web_files) {
  // Identity, window, development address, icon list and plug-in section, in this order.
  AppConfig config = generated::app_config();

  auto version = parse_semantic_version(config.version);
  if (!version) throw std::logic_error("package version: not a version: " + config.version);
  AppPackageInfo package{config.product_name, *version, "ZIRK", "ZIRK-Vorin", "zirk-vorin"};

  AccessControl access = build_access_control();
  // The values follow AppContext's member order; the empty app icon makes windows use
  // default_window_icon, and the empty script list leaves injection to the shell.
  return AppContext{std::move(config),
                    std::move(package),
                    std::nullopt,
                    default_window_icon(),
                    std::move(access),
                    std::move(web_files),
                    {}};
}

std::string_view app_config_text() { return generated::app_config_text(); }

RgbaImage default_window_icon() { return generated::default_window_icon(); }

// Returns the first window with a matching label. The pointer refers into `config` and stays
// usable only while `config` lives and its window list is unchanged.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const WindowConfig& window : config.app.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace vorin
