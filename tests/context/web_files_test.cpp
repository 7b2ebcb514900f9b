/*
 * Tests how the embedded web build decodes, lists, names and serves its files. A fixture table is
 * made the way the build makes it, with each plain entry compressed by Brotli, plus two streams
 * that cannot be decoded. EmbeddedWebFiles wraps that table with one global script hash and
 * optional per-page hashes. serve_web_file turns a URL into a key, tries fallbacks and picks a
 * content type from the leading bytes or the extension, and its debug and error log records are
 * captured through a swapped default logger. The last test checks the table generated from dist/
 * against the files on disk and the bridge script hash.
 */
#include "context/web_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "context/build_inputs.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

constexpr std::string_view kOrigin = "vorin://localhost";

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Compresses at quality 11 with a window of 22 into a buffer sized by the encoder's worst-case
// bound, then shrinks it to the size the encoder reports. A failed encode is recorded as a test
// failure rather than stopping the test.
std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small web build: each entry compressed like the build does it, plus damaged streams.
class FixtureFiles {
 public:
  // table_ is filled only after streams_ has stopped growing, so no entry is built while the
  // vector can still reallocate its streams.
  FixtureFiles(std::vector<std::pair<std::string, std::string>> plain,
               std::vector<std::pair<std::string, std::vector<std::uint8_t>>> raw = {}) {
    for (auto& [key, text] : plain) streams_.emplace_back(key, brotli(text));
    for (auto& entry : raw) streams_.push_back(std::move(entry));
    for (const auto& [key, stream] : streams_) table_.push_back({key, stream});
  }
  EmbeddedWebFiles files(std::map<std::string, std::vector<ScriptHash>> pages = {}) const {
    // The single global hash always comes first, and the pages map supplies each page's extra
    // hashes.
    return EmbeddedWebFiles(table_, {ScriptHash{"script", "'sha256-global'"}}, std::move(pages));
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams_;
  std::vector<WebFileEntry> table_;
};

const std::string kPage =
    "<!doctype html>\n<html lang=\"vi\">\n  <body>\n    <div id=\"root\"></div>\n  </body>\n"
    "</html>\n";
// Has no HTML-like start, so the sniffing test expects image/png for it even under a .js name.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x07');

std::string random_bytes(std::size_t n) {
  // The generator is reseeded with 7 on every call, so the same n always gives the same bytes,
  // which lets a test rebuild the expected content.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Built once on first use: 16 compressed entries followed by the 2 raw streams, 18 in table order,
// which the listing test counts.
const FixtureFiles& fixture() {
  static const FixtureFiles files(
      {
          {"/index.html", kPage},
          {"/assets/app.js", "console.log('app');\n"},
          {"/assets/app.css", "body { color: red; }\n"},
          {"/logo.png", kPng},
          {"/about.html", "<html><body>about</body></html>\n"},
          {"/docs/index.html", "<html><body>docs</body></html>\n"},
          {"/both.html", "<html><body>both.html</body></html>\n"},
          {"/both/index.html", "<html><body>both/index.html</body></html>\n"},
          {"/icon.svg", "<!-- drawn --> <svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
          {"/data.json", "{\"a\": 1}\n"},
          {"/notes.txt", "plain words\n"},
          {"/blob.bin", "plain words\n"},
          {"/\xEF\xBF\xBD.html", "<html>replaced</html>\n"},
          {"/big.bin", random_bytes(70000)},
          {"/bad-text.html", "<html>\xff\xfe</html>\n"},
          {"/long.txt", std::string(50000, 'a') + "end"},
      },
      {
          {"/broken.js", {0x1b, 0xff, 0x00, 0x12, 0x34}},
          {"/cut.js",
           [] {
             // The random tail keeps the stream from being tiny, and cutting it to half its length
             // leaves a stream that must fail to decode.
             auto s = brotli(std::string(20000, 'x') + random_bytes(9000));
             s.resize(s.size() / 2);
             return s;
           }()},
      });
  return files;
}

// Backslashes turn into slashes, repeated separators collapse, a trailing slash is dropped and one
// leading slash is added, so "" becomes "/". Dot segments stay literal, and inputs that begin with
// a drive letter come back unchanged with no slash added.
TEST(WebFileKey, JoinsPartsUnderOneRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"\\index.html", "/index.html"},
      {"assets\\app.js", "/assets/app.js"},
      {"assets/app.js/", "/assets/app.js"},
      {"a//b\\\\c", "/a/b/c"},
      {"", "/"},
      {"/", "/"},
      {"./a/../b", "/./a/../b"},
      {"C:/x", "C:/x"},
      {"C:x", "C:x"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(web_file_key(path), key) << path;
}

// Lookup applies no normalization: case matters, the leading slash is required, and a stream that
// is damaged or truncated gives an empty result just like a missing key.
TEST(EmbeddedWebFiles, DecodesByExactKey) {
  const EmbeddedWebFiles files = fixture().files();
  EXPECT_EQ(text_of(*files.get_web_file("/index.html")), kPage);
  EXPECT_EQ(text_of(*files.get_web_file("/big.bin")), random_bytes(70000));
  EXPECT_EQ(text_of(*files.get_web_file("/long.txt")), std::string(50000, 'a') + "end");
  EXPECT_FALSE(files.get_web_file("/INDEX.html"));
  EXPECT_FALSE(files.get_web_file("index.html"));
  EXPECT_FALSE(files.get_web_file("/missing"));
  EXPECT_FALSE(files.get_web_file("/broken.js"));
  EXPECT_FALSE(files.get_web_file("/cut.js"));
}

// The stored bytes are still the compressed stream, equal to brotli(kPage), not the decoded page.
TEST(EmbeddedWebFiles, ListsStoredStreamsInTableOrder) {
  const EmbeddedWebFiles files = fixture().files();
  const auto list = files.list_web_files();
  ASSERT_EQ(list.size(), 18u);
  EXPECT_EQ(list[0].key, "/index.html");
  EXPECT_EQ(list[1].key, "/assets/app.js");
  EXPECT_EQ(list[17].key, "/cut.js");
  EXPECT_EQ(std::vector<std::uint8_t>(list[0].stored.begin(), list[0].stored.end()), brotli(kPage));
}

// With no pages map only the global hash is returned. With an entry for /about.html, that page's
// hash follows it at index 1.
TEST(EmbeddedWebFiles, ScriptHashesAreGlobalThenThePagesOwn) {
  const auto plain = fixture().files().web_file_script_hashes("/index.html");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].kind, "script");
  EXPECT_EQ(plain[0].value, "'sha256-global'");

  const auto paged = fixture()
                         .files({{"/about.html", {ScriptHash{"script", "'sha256-about'"}}}})
                         .web_file_script_hashes("/about.html");
  ASSERT_EQ(paged.size(), 2u);
  EXPECT_EQ(paged[1].value, "'sha256-about'");
}

struct ServeCase {
  std::string url;
  std::string content_type;
  std::string body;
};

// Every case answers 200. Query and fragment are dropped, percent escapes are decoded before the
// key is made, so %2E and %5C act as "." and a backslash. A URL outside the origin, an unknown
// path and an undecodable file all fall back to the index page. An extensionless path tries
// ".html" and then "/index.html". An unknown extension with text content is sent as text/html.
// Invalid bytes in an HTML body come back as the same three-byte sequence that %FF resolves to.
TEST(ServeWebFile, FollowsPathsFallbacksAndTypes) {
  const EmbeddedWebFiles files = fixture().files();
  const std::string about = "<html><body>about</body></html>\n";
  const std::string docs = "<html><body>docs</body></html>\n";
  const ServeCase cases[] = {
      {"vorin://localhost/", "text/html", kPage},
      {"vorin://localhost", "text/html", kPage},
      {"vorin://localhost/index.html", "text/html", kPage},
      {"vorin://localhost/index.html/", "text/html", kPage},
      {"vorin://localhost/index%2Ehtml", "text/html", kPage},
      {"vorin://localhost/index%2ehtml?x=1", "text/html", kPage},
      {"http://elsewhere/logo.png", "text/html", kPage},
      {"vorin://localhost/settings", "text/html", kPage},
      {"vorin://localhost/assets/missing.js", "text/html", kPage},
      {"vorin://localhost/broken.js", "text/html", kPage},
      {"vorin://localhost/logo.png?v=2#top", "image/png", kPng},
      {"vorin://localhost/assets/app.js", "text/javascript", "console.log('app');\n"},
      {"vorin://localhost/assets%5Capp.js", "text/javascript", "console.log('app');\n"},
      {"vorin://localhost//assets/app.css", "text/css", "body { color: red; }\n"},
      {"vorin://localhost/about", "text/html", about},
      {"vorin://localhost/docs", "text/html", docs},
      {"vorin://localhost/docs/", "text/html", docs},
      // ".html" is tried before "/index.html".
      {"vorin://localhost/both", "text/html", "<html><body>both.html</body></html>\n"},
      {"vorin://localhost/icon.svg", "image/svg+xml",
       "<!-- drawn --> <svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
      {"vorin://localhost/data.json", "application/json", "{\"a\": 1}\n"},
      {"vorin://localhost/notes.txt", "text/plain", "plain words\n"},
      {"vorin://localhost/blob.bin", "text/html", "plain words\n"},
      {"vorin://localhost/%FF", "text/html", "<html>replaced</html>\n"},
      {"vorin://localhost/bad-text.html", "text/html", "<html>\xEF\xBF\xBD\xEF\xBF\xBD</html>\n"},
  };
  for (const ServeCase& c : cases) {
    const WebFileResponse r = serve_web_file(files, c.url, kOrigin);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.content_type, c.content_type) << c.url;
    EXPECT_EQ(text_of(r.body), c.body) << c.url;
    // The response carries exactly these two headers, in this order.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", c.content_type}, {"Access-Control-Allow-Origin", std::string(kOrigin)}};
    EXPECT_EQ(r.headers, headers) << c.url;
  }
}

// Runs `body` with the default logger keeping every record of every level.
template <typename Body>
std::vector<std::pair<spdlog::level::level_enum, std::string>> logged(Body body) {
  // The ring buffer holds at most 64 records, which is enough for the few messages a single
  // request writes.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  body();
  // The previous logger is put back before the records are read, so later tests log normally.
  spdlog::set_default_logger(previous);
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
  for (const auto& msg : sink->last_raw()) {
    records.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
  }
  return records;
}

TEST(ServeWebFile, LogsEachFallbackInOrder) {
  const EmbeddedWebFiles files = fixture().files();
  struct Case {
    std::string url;
    std::vector<std::string> tried;  // the keys looked up after the path's own, in order
  };
  const Case cases[] = {
      {"vorin://localhost/settings", {"/settings.html", "/settings/index.html", "/index.html"}},
      {"vorin://localhost/docs", {"/docs.html", "/docs/index.html"}},
      {"vorin://localhost/about", {"/about.html"}},
      {"vorin://localhost/assets/app.js", {}},
  };
  for (const Case& c : cases) {
    const auto records = logged([&] { serve_web_file(files, c.url, kOrigin); });
    // A direct hit logs nothing. Each fallback key is logged once at debug, quoted in backticks.
    // /settings tries three keys and ends on /index.html.
    ASSERT_EQ(records.size(), c.tried.size()) << c.url;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].first, spdlog::level::debug) << c.url;
      EXPECT_NE(records[i].second.find("`" + c.tried[i] + "`"), std::string::npos)
          << c.url << ": " << records[i].second;
    }
  }
}

// When even /index.html is missing, the answer is 500 with "asset not found: " followed by the
// requested path without its leading slash. The root URL names index.html. The same text is the
// last record, logged at error level. The headers keep CORS as the second entry.
TEST(ServeWebFile, WithoutThePageAnswers500) {
  const FixtureFiles no_page({{"/logo.png", kPng}});
  const WebFileResponse r = serve_web_file(no_page.files(), "vorin://localhost/settings", kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r.body), "asset not found: settings");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                               std::string(kOrigin)}));
  const auto records =
      logged([&] { serve_web_file(no_page.files(), "vorin://localhost/x", kOrigin); });
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), (std::pair{spdlog::level::err, std::string("asset not found: x")}));
  EXPECT_EQ(text_of(serve_web_file(no_page.files(), "vorin://localhost/", kOrigin).body),
            "asset not found: index.html");
  // The other files are still served.
  EXPECT_EQ(serve_web_file(no_page.files(), "vorin://localhost/logo.png", kOrigin).status, 200);
}

// Sniffed content wins over the extension: leading whitespace is skipped and "<HTML" matches in
// any case. The .svg and .ico extensions still give their own types over the content, and a name
// with no extension defaults to text/html.
TEST(WebFileContentType, LeadingBytesComeBeforeTheExtension) {
  auto type = [](std::string_view content, std::string_view path) {
    return web_file_content_type(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), path);
  };
  EXPECT_EQ(type(kPng, "x.js"), "image/png");
  EXPECT_EQ(type("  \n<HTML>", "x.css"), "text/html");
  EXPECT_EQ(type("<p class=a>", "x.js"), "text/html");
  EXPECT_EQ(type("<pre>", "x.js"), "text/javascript");  // "<P" needs a space or ">" after it
  EXPECT_EQ(type("<html>", "x.svg"), "image/svg+xml");
  EXPECT_EQ(type("GIF89a....", "x"), "image/gif");
  EXPECT_EQ(type(std::string_view("\0\0\1\0", 4), "favicon.ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(type("body{}", "x.ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(type("body{}", "no-extension"), "text/html");
}

// The table the build made from dist/: every file, decoded back to its bytes.
TEST(BuiltWebFiles, HoldEveryDistFileAndTheBridgeHash) {
  const EmbeddedWebFiles files = embedded_web_files();
  std::vector<std::string> expected;
  // Every regular file under the dist directory becomes "/" plus its generic relative path.
  // Sorting the list means the table's own order must be sorted by key.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(generated::kWebDistDir)) {
    if (entry.is_regular_file()) {
      expected.push_back(
          "/" + std::filesystem::relative(entry.path(), generated::kWebDistDir).generic_string());
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> keys;
  for (const WebFileEntry& entry : files.list_web_files()) keys.emplace_back(entry.key);
  EXPECT_EQ(keys, expected);
  for (const std::string& key : keys) {
    const auto plain = files.get_web_file(key);
    ASSERT_TRUE(plain) << key;
    // Each key must decode to exactly the bytes of the file on disk.
    EXPECT_EQ(text_of(*plain), test::read_file(std::string(generated::kWebDistDir) + key)) << key;
  }
  const WebFileResponse page = serve_web_file(files, "vorin://localhost/", kOrigin);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");

  const auto hashes = files.web_file_script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  const std::string script = test::read_file(generated::kBridgeScriptFile);
  // The expected hash is the SHA-256 of the bridge script in standard padded base64. The size of
  // the buffer includes the terminating NUL.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(hashes[0].kind, "script");
  EXPECT_EQ(hashes[0].value, "'sha256-" + std::string(base64) + "'");
  // 32 digest bytes give 44 base64 characters, and "'sha256-" plus the closing quote add 9, for
  // 53.
  EXPECT_EQ(hashes[0].value.size(), 53u);
}

}  // namespace
}  // namespace vorin
