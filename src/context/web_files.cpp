/*
 * Serves Brotli-compressed files embedded in the program to the web view. serve_web_file strips
 * the query, fragment and origin from a request, percent-decodes the path, turns it into a table
 * key with web_file_key, and tries fallback keys. It then decompresses the entry with
 * decode_stream, repairs HTML that is not valid UTF-8, and picks a content type from the .svg
 * suffix, byte sniffing or the extension. EmbeddedWebFiles only views the generated table; it also
 * carries script hashes, where global ones apply to every key and per-key ones are appended after
 * them.
 */
#include "context/web_files.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <memory>

#include "context/generated.hpp"
#include "platform/text.hpp"

namespace vorin {

namespace {

// Size of both the input and the output staging buffers of decode_stream.
constexpr std::size_t kBufferSize = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decodes in small steps so a request never needs more than the file's own size; a stream
// that is cut short or carries trailing bytes is a damaged build and gives nothing.
std::optional<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());
  std::array<std::uint8_t, kBufferSize> input;
  std::array<std::uint8_t, kBufferSize> output;
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  while (true) {
    // Input is refilled only once the decoder has taken all of the previous chunk. For example,
    // 10,000 stored bytes arrive as chunks of 4,096, 4,096 and 1,808.
    if (available_in == 0 && consumed < stored.size()) {
      const std::size_t chunk = std::min(kBufferSize, stored.size() - consumed);
      std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(consumed), chunk, input.begin());
      consumed += chunk;
      available_in = chunk;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output written by this call is kept before the result is examined, so the bytes produced by
    // the final, successful call are not lost.
    plain.insert(plain.end(), output.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success counts only when every stored byte has been fed in and taken, so trailing data
        // after the stream's end gives nothing.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      default:
        return std::nullopt;
    }
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The `i + 2 < size` test makes sure both hex digits exist. For example, "a%20b" gives "a b",
  // while "%zz" and a trailing "%4" are copied unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool starts_with_bytes(std::span<const std::uint8_t> content, std::string_view signature,
                       std::size_t at = 0) {
  // The size check comes first, so short content is never compared past its end; `at` lets a
  // signature be matched at an offset.
  return content.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), content.begin() + at,
                    [](char s, std::uint8_t c) { return static_cast<std::uint8_t>(s) == c; });
}

// The HTML signatures of content sniffing: after leading white space, one of these tags
// (letters in any case), then a space or ">".
bool looks_like_html(std::span<const std::uint8_t> content) {
  static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  std::size_t at = 0;
  while (at < content.size() && (content[at] == ' ' || content[at] == '\t' || content[at] == '\n' ||
                                 content[at] == '\r' || content[at] == '\f')) {
    ++at;
  }
  for (std::string_view tag : kTags) {
    // Each tag needs one more byte after it for the terminator check. For example, "  <html>"
    // skips 2 spaces and matches "<HTML" followed by ">", while "<abbr" fails because "b" follows
    // "<A".
    if (content.size() < at + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      std::uint8_t c = content[at + i];
      // Only content letters are upper-cased, because every tag in the table is already upper
      // case.
      if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
      same = c == static_cast<std::uint8_t>(tag[i]);
    }
    const std::uint8_t end = content[at + tag.size()];
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

std::optional<std::string_view> sniffed_type(std::span<const std::uint8_t> content) {
  using namespace std::string_view_literals;
  // Signatures are tried in this order, and the first match wins; the WebP check also needs a
  // second signature at byte 8.
  if (starts_with_bytes(content, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(content, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(content, "GIF87a"sv) || starts_with_bytes(content, "GIF89a"sv)) {
    return "image/gif";
  }
  if (starts_with_bytes(content, "RIFF"sv) && starts_with_bytes(content, "WEBPVP"sv, 8)) {
    return "image/webp";
  }
  if (starts_with_bytes(content, "BM"sv)) return "image/bmp";
  if (starts_with_bytes(content, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(content, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(content, "wOF2"sv)) return "font/woff2";
  if (looks_like_html(content)) return "text/html";
  return std::nullopt;
}

std::string_view extension_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // The extension is taken after the last dot in the whole path and is compared case-sensitively.
  // So "app.JS", "dir.v2/file" and a name without a dot all fall through to "text/html".
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

EmbeddedWebFiles::EmbeddedWebFiles(std::span<const WebFileEntry> table,
                                   std::vector<ScriptHash> global_hashes,
                                   std::map<std::string, std::vector<ScriptHash>> page_hashes)
    : table_(table),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::vector<std::uint8_t>> EmbeddedWebFiles::get_web_file(
    std::string_view key) const {
  // A linear search by exact key; each hit is decompressed again. A missing key and a damaged
  // stream both give nothing.
  auto entry = std::find_if(table_.begin(), table_.end(),
                            [&](const WebFileEntry& e) { return e.key == key; });
  if (entry == table_.end()) return std::nullopt;
  return decode_stream(entry->stored);
}

std::vector<ScriptHash> EmbeddedWebFiles::web_file_script_hashes(std::string_view key) const {
  std::vector<ScriptHash> hashes = global_hashes_;
  if (auto page = page_hashes_.find(std::string(key)); page != page_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

EmbeddedWebFiles embedded_web_files() {
  // One global hash, that of the injected script, and no per-page hashes.
  return EmbeddedWebFiles(generated::web_file_table(),
                          {ScriptHash{"script", std::string(generated::web_script_hash())}});
}

// Separators of either kind are collapsed into "/", and "." and ".." pass through as plain parts.
// For example, "assets\\x//a.js" gives "/assets/x/a.js", "C:\\x" gives "C:/x", "C:x" gives "C:x"
// and "" gives "/".
std::string web_file_key(std::string_view path) {
  std::string key;
  std::string_view rest = path;
  // A drive prefix ("C:") stands for itself; any other path without a root gets one.
  const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                     ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
  if (drive) {
    key += rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  if (!drive || (!rest.empty() && is_separator(rest.front()))) key += '/';
  while (!rest.empty()) {
    const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    const std::string_view part(rest.begin(), end);
    if (!part.empty()) {
      key += part;
      key += '/';
    }
    rest = std::string_view(end, rest.end());
    if (!rest.empty()) rest.remove_prefix(1);
  }
  // The trailing "/" left by the loop is dropped, except when the key is the bare root "/".
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string web_file_content_type(std::span<const std::uint8_t> content, std::string_view path) {
  // The suffix is checked before sniffing because an SVG that begins with a comment would
  // otherwise sniff as text/html.
  if (path.ends_with(".svg")) return "image/svg+xml";
  const auto sniffed = sniffed_type(content);
  if (sniffed) return std::string(*sniffed);
  return std::string(extension_type(path));
}

WebFileResponse serve_web_file(const EmbeddedWebFiles& files, std::string_view request_url,
                               std::string_view origin) {
  // For origin O, "O/docs/?x=1" gives raw path "/docs/", then "/docs", then path "docs". A request
  // that does not start with O leaves the raw path empty and so serves index.html.
  std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view raw_path;
  if (address.starts_with(origin)) raw_path = address.substr(origin.size());
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = platform::decode_lossy(percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string key = web_file_key(path);
  std::optional<std::vector<std::uint8_t>> content = files.get_web_file(key);
  // The break test runs before each fallback, so fallbacks are tried only while nothing has been
  // found. For "docs" the keys tried are "/docs.html", then "/docs/index.html", then
  // "/index.html".
  for (const std::string& fallback :
       {web_file_key(path + ".html"), web_file_key(path + "/index.html"),
        web_file_key("index.html")}) {
    if (content) break;
    spdlog::debug("asset `{}` not found; falling back to `{}`", key, fallback);
    key = fallback;
    content = files.get_web_file(key);
  }

  WebFileResponse response;
  // When even the root index.html is missing, the response is a 500 with a plain-text body that
  // names the path.
  if (!content) {
    spdlog::error("asset not found: {}", path);
    response.status = 500;
    response.content_type = "text/plain";
    response.body = bytes_of(fmt::format("asset not found: {}", path));
  } else {
    // The test uses the key actually served, so a fallback to an .html key is repaired even when
    // the requested path had no extension.
    if (key.ends_with(".html")) {
      const std::string_view bytes(reinterpret_cast<const char*>(content->data()), content->size());
      if (!platform::is_valid_utf8(bytes)) *content = bytes_of(platform::decode_lossy(bytes));
    }
    // The type is derived from the requested path, not the fallback key; a path like "docs" that
    // sniffs as nothing still gets "text/html" from extension_type.
    response.content_type = web_file_content_type(*content, path);
    response.body = std::move(*content);
  }
  // Both the found and the not-found response carry these headers, and the allowed origin echoes
  // the caller's origin.
  response.headers = {{"Content-Type", response.content_type},
                      {"Access-Control-Allow-Origin", std::string(origin)}};
  return response;
}

}  // namespace vorin
