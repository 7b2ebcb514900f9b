#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorin {

// One embedded file: its key ("/index.html") and its complete Brotli stream.
struct WebFileEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// A script hash of the kind "script": "'sha256-<base64 digest>'".
struct ScriptHash {
  std::string kind;
  std::string value;
};

// The web interface's files as the build stored them, plus the script hashes.
class EmbeddedWebFiles {
 public:
  EmbeddedWebFiles(std::span<const WebFileEntry> table, std::vector<ScriptHash> global_hashes,
                   std::map<std::string, std::vector<ScriptHash>> page_hashes = {});

  // Decoded anew on each call, so no plain copy stays in memory; a damaged entry reads as missing.
  std::optional<std::vector<std::uint8_t>> get_web_file(std::string_view key) const;
  // Still compressed; for the tests, which check the table the build made.
  std::span<const WebFileEntry> list_web_files() const { return table_; }
  // The global hashes, then those of the page `key`.
  std::vector<ScriptHash> web_file_script_hashes(std::string_view key) const;

 private:
  std::span<const WebFileEntry> table_;
  std::vector<ScriptHash> global_hashes_;
  std::map<std::string, std::vector<ScriptHash>> page_hashes_;
};

// The record over the table that the build generated from dist/.
EmbeddedWebFiles embedded_web_files();

// Turns a request path into a lookup key: "index.html", "/index.html" and "\index.html" all
// give "/index.html"; "." and ".." stay unresolved.
std::string web_file_key(std::string_view path);

struct WebFileResponse {
  int status = 200;
  std::string content_type;
  // Content-Type and Access-Control-Allow-Origin, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// `origin`: our scheme and host, without a trailing "/". An unknown path gets the page, so a
// reload of any address still shows the interface; 500 only when the build has no page at all.
WebFileResponse serve_web_file(const EmbeddedWebFiles& files, std::string_view request_url,
                               std::string_view origin);

// The content type of a served file: from its leading bytes, else from the path's extension.
std::string web_file_content_type(std::span<const std::uint8_t> content, std::string_view path);

}  // namespace vorin
