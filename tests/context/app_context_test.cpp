/*
 * Tests the application context built from the embedded configuration document. This covers the
 * document text and its fixed layout, the parsed AppConfig record, package info, embedded web
 * files, the default window icon, and the context generator program, which runs as a child
 * process. context() builds one shared context with no web files. Some expectations depend on the
 * generated update endpoint and public key constants, so those tests branch on whether the
 * constants are empty. Generator tests write into a FakeApp temporary folder and compare the
 * output files with repository files or fixtures.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/app_config_values.hpp"
#include "context/build_inputs.hpp"
#include "platform/process.hpp"
#include "services/update/self_update.hpp"
#include "support/fake_app.hpp"

namespace vorin {
namespace {

using nlohmann::ordered_json;

// Returns the member names in document order. ordered_json keeps insertion order, which lets the
// tests check key order and not just key presence.
std::vector<std::string> member_names(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// Built once and shared. EmbeddedWebFiles({}, {}) supplies no web files and no script hashes.
const AppContext& context() {
  static const AppContext built = build_app_context(EmbeddedWebFiles({}, {}));
  return built;
}

// Parsing the text and dumping it again must reproduce it exactly. A different indent, reordered
// keys or an extra space all fail.
TEST(ConfigText, IsTheDocumentInItsLayout) {
  const std::string_view text = app_config_text();
  const ordered_json doc = ordered_json::parse(text);
  // The stored layout: a 2-space indent and "\n" endings, the last line included.
  EXPECT_EQ(doc.dump(2) + "\n", text);
  // A "\r" would also break the round trip, and this check names the cause directly.
  EXPECT_EQ(text.find('\r'), std::string_view::npos);

  EXPECT_EQ(member_names(doc),
            (std::vector<std::string>{"$schema", "productName", "version", "identifier", "build",
                                      "app", "bundle", "plugins"}));
  EXPECT_EQ(member_names(doc["build"]),
            (std::vector<std::string>{"beforeDevCommand", "devUrl", "beforeBuildCommand",
                                      "frontendDist"}));
  EXPECT_EQ(doc["build"]["frontendDist"], "../dist");
  EXPECT_EQ(member_names(doc["app"]), (std::vector<std::string>{"windows", "security"}));
  ASSERT_EQ(doc["app"]["windows"].size(), 1u);
  EXPECT_EQ(doc["app"]["windows"][0],
            ordered_json::parse(R"({"title": "ZIRK-Vorin - Youtube Video Downloader",
                                    "width": 1100, "height": 720,
                                    "minWidth": 900, "minHeight": 620})"));
  // A null csp in the document corresponds to the record's empty csp, which the AppContext test
  // checks.
  EXPECT_EQ(doc["app"]["security"], ordered_json::parse(R"({"csp": null})"));
  EXPECT_EQ(member_names(doc["bundle"]),
            (std::vector<std::string>{"active", "targets", "createUpdaterArtifacts", "icon",
                                      "resources"}));
  EXPECT_EQ(doc["bundle"]["icon"], ordered_json::parse(R"(["icons/32x32.png", "icons/128x128.png",
                                    "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"])"));
  EXPECT_EQ(member_names(doc["plugins"]), std::vector<std::string>{"updater"});
  EXPECT_EQ(member_names(doc["plugins"]["updater"]),
            (std::vector<std::string>{"active", "endpoints", "pubkey"}));
  EXPECT_EQ(doc["plugins"]["updater"]["active"], true);
}

// "$schema" is a relative path. It is joined onto the folder holding kConfigDocumentFile, and the
// file found there must parse as a JSON object. For example, "./x.json" resolves to that folder's
// x.json.
TEST(ConfigText, NamesTheSchemaKeptBesideIt) {
  const ordered_json doc = ordered_json::parse(app_config_text());
  const std::string schema = doc["$schema"];
  EXPECT_TRUE(schema.starts_with("./")) << schema;
  const auto file = std::filesystem::path(generated::kConfigDocumentFile).parent_path() / schema;
  const ordered_json parsed = ordered_json::parse(test::read_file(file));
  EXPECT_TRUE(parsed.is_object());
}

// The document as built carries the update endpoint and key this build was configured with.
TEST(ConfigText, CarriesTheConfiguredUpdateSettings) {
  const ordered_json doc = ordered_json::parse(app_config_text());
  const ordered_json& updater = doc["plugins"]["updater"];
  // With no configured endpoint, the endpoints list is empty and the embedded text must equal the
  // source file. Otherwise the list holds exactly that endpoint.
  if (generated::kConfiguredUpdateEndpoint.empty()) {
    EXPECT_EQ(updater["endpoints"], ordered_json::array());
    // Without update settings the text is the repository's document byte for byte.
    EXPECT_EQ(app_config_text(), test::read_file(generated::kConfigDocumentFile));
  } else {
    EXPECT_EQ(updater["endpoints"],
              ordered_json::array({std::string(generated::kConfiguredUpdateEndpoint)}));
    EXPECT_TRUE(generated::kConfiguredUpdateEndpoint.ends_with("/latest.json"));
  }
  // The pubkey always equals the configured constant, empty or not. A non-empty one must be 152
  // characters.
  EXPECT_EQ(updater["pubkey"], std::string(generated::kConfiguredUpdatePubkey));
  if (!generated::kConfiguredUpdatePubkey.empty()) {
    EXPECT_EQ(generated::kConfiguredUpdatePubkey.size(), 152u);
  }
}

// The record holds values taken from the document, plus shell defaults the document never states,
// such as url "index.html", create true and the window control flags. Options the document omits,
// such as max_width, x and center, stay unset.
TEST(AppContext, RecordHoldsTheDocumentsValuesAndShellDefaults) {
  const AppConfig& config = context().config;
  EXPECT_EQ(config.product_name, "ZIRK-Vorin");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.identifier, "com.zirk.vorin");
  ASSERT_EQ(config.app.windows.size(), 1u);
  const WindowConfig* main = find_window(config, "main");
  // find_window returns a pointer into config.app.windows. Comparing addresses proves it found the
  // first entry rather than a copy.
  ASSERT_EQ(main, &config.app.windows[0]);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "ZIRK-Vorin - Youtube Video Downloader");
  EXPECT_EQ(main->width, 1100.0);
  EXPECT_EQ(main->height, 720.0);
  EXPECT_EQ(main->min_width, 900.0);
  EXPECT_EQ(main->min_height, 620.0);
  EXPECT_FALSE(main->max_width);
  EXPECT_FALSE(main->max_height);
  EXPECT_FALSE(main->x);
  EXPECT_FALSE(main->center);
  EXPECT_TRUE(main->create);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
  EXPECT_TRUE(main->decorations && main->drag_drop_enabled && main->general_autofill_enabled);
  EXPECT_FALSE(main->zoom_hotkeys_enabled || main->use_https_scheme || main->transparent);
  EXPECT_FALSE(main->devtools);
  EXPECT_FALSE(config.app.security.csp);
  EXPECT_FALSE(config.app.with_global_script_interface);

  EXPECT_EQ(config.build.dev_url, (ParsedUrl{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
  ASSERT_EQ(config.plugins.size(), 1u);
  const nlohmann::json& updater = config.plugins.at("updater");
  // The record stores plain nlohmann::json, which orders keys alphabetically. "active",
  // "endpoints", "pubkey" is already alphabetical, so this check confirms the names but not their
  // document order.
  EXPECT_EQ(member_names(ordered_json(updater)),
            (std::vector<std::string>{"active", "endpoints", "pubkey"}));
  EXPECT_EQ(updater["active"], true);
}

// Three views must agree on the update settings: the record, the text, and read_self_update_config
// parsing the text. The error is printed if the parse fails.
TEST(AppContext, RecordAndTextCarryTheSameUpdateSettings) {
  const ordered_json doc = ordered_json::parse(app_config_text());
  const nlohmann::json& record = context().config.plugins.at("updater");
  EXPECT_EQ(record["endpoints"], nlohmann::json(doc["plugins"]["updater"]["endpoints"]));
  EXPECT_EQ(record["pubkey"], nlohmann::json(doc["plugins"]["updater"]["pubkey"]));
  auto settings = read_self_update_config(app_config_text());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->pubkey, std::string(generated::kConfiguredUpdatePubkey));
  if (generated::kConfiguredUpdateEndpoint.empty()) {
    EXPECT_TRUE(settings->endpoints.empty());
  } else {
    EXPECT_EQ(settings->endpoints,
              nlohmann::json::array({std::string(generated::kConfiguredUpdateEndpoint)}));
  }
}

// "0.1.1" splits into major 0, minor 1 and patch 1, with no pre-release or build part, and
// semver_text turns it back into the same string. The grant count of 105 matches the ACL test's
// list.
TEST(AppContext, PackageInfoAndTheRest) {
  const AppContext& ctx = context();
  EXPECT_EQ(ctx.package_info.name, "ZIRK-Vorin");
  const SemanticVersion& version = ctx.package_info.version;
  EXPECT_EQ(version.major, 0u);
  EXPECT_EQ(version.minor, 1u);
  EXPECT_EQ(version.patch, 1u);
  EXPECT_TRUE(version.pre_release.empty());
  EXPECT_TRUE(version.build.empty());
  EXPECT_EQ(semver_text(ctx.package_info.version), "0.1.1");
  EXPECT_EQ(ctx.package_info.authors, "ZIRK");
  EXPECT_EQ(ctx.package_info.description, "ZIRK-Vorin");
  EXPECT_EQ(ctx.package_info.package_name, "zirk-vorin");
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_TRUE(ctx.global_script_interface_scripts.empty());
  EXPECT_EQ(ctx.access.grants.allowed_commands.size(), 105u);
}

// Passes a one-entry table and one script hash. The listed data pointer equals the table's
// address, so the context refers to the caller's array rather than a copy.
TEST(AppContext, MovesTheWebFilesInUnchanged) {
  static const std::uint8_t stream[] = {0x3b};  // a stream holding nothing
  const WebFileEntry table[] = {{"/index.html", stream}};
  const AppContext ctx = build_app_context(EmbeddedWebFiles(table, {{"script", "'sha256-x'"}}));
  ASSERT_EQ(ctx.web_files.list_web_files().size(), 1u);
  EXPECT_EQ(ctx.web_files.list_web_files().data(), table);
  EXPECT_EQ(ctx.web_files.web_file_script_hashes("/index.html")[0].value, "'sha256-x'");
}

TEST(WindowIcon, IsTheFirstImageOfTheIconDecoded) {
  const RgbaImage icon = default_window_icon();
  // A 32 x 32 RGBA image needs 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Equal data pointers show that default_window_icon returns the stored buffer the context also
  // holds, not a new decode.
  EXPECT_EQ(context().default_window_icon.rgba.data(), icon.rgba.data());
  // Decoded independently by ImageMagick from icons/icon.ico when the icon was drawn.
  const std::string expected =
      test::read_file(std::string(VORIN_FIXTURES) + "/context/icon-32x32.rgba");
  EXPECT_EQ(std::string(icon.rgba.begin(), icon.rgba.end()), expected);

  // The icon's own directory names a 32 x 32 first image, stored as PNG.
  const std::string ico = test::read_file(generated::kIconFile);
  ASSERT_GE(ico.size(), 22u);
  EXPECT_EQ(static_cast<unsigned char>(ico[6]), 32);
  EXPECT_EQ(static_cast<unsigned char>(ico[7]), 32);
  const std::uint32_t offset = static_cast<unsigned char>(ico[18]) |
                               static_cast<unsigned char>(ico[19]) << 8 |
                               static_cast<unsigned char>(ico[20]) << 16;
  EXPECT_EQ(ico.substr(offset, 4), "\x89PNG");
}

// The generator's bitmap path, on icons whose first image is a bitmap (32-bit, and 1-bit
// with a transparency mask), against ImageMagick's decoding of the same files.
TEST(WindowIconGenerator, DecodesBitmapImages) {
  // FakeApp is used only for its root temporary folder.
  test::FakeApp app;  // for its temporary folder
  // Runs the generator in "icon" mode with the .ico input, a .cpp output path and an .rgba output
  // path. The .rgba it writes must equal the fixture's reference bytes.
  for (std::string name : {"bmp-first", "paletted-first"}) {
    const std::string fixture = std::string(VORIN_FIXTURES) + "/context/" + name;
    const auto out = app.root() / (name + ".rgba");
    const auto run = platform::run_process_output(
        generated::kContextGenerator,
        {"icon", fixture + ".ico", (app.root() / (name + ".cpp")).string(), out.string()});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;
    EXPECT_EQ(test::read_file(out), test::read_file(fixture + ".rgba")) << name;
  }
}

// Rewrites the repository document with a 4-space indent, so the content is the same but the
// layout is wrong. The generator must exit non-zero and report "not laid out". The inner block
// closes the stream so the file is flushed before the child process reads it.
TEST(ConfigGenerator, RefusesADocumentOutOfLayout) {
  test::FakeApp app;
  const auto doc = app.root() / "app-config.json";
  {
    ordered_json parsed = ordered_json::parse(test::read_file(generated::kConfigDocumentFile));
    std::ofstream(doc) << parsed.dump(4) << "\n";
  }
  const auto run = platform::run_process_output(
      generated::kContextGenerator,
      {"config", doc.string(), "0.1.1", (app.root() / "a.cpp").string(),
       (app.root() / "a.hpp").string(), "--endpoint=", "--pubkey="});
  ASSERT_TRUE(run) << run.error();
  EXPECT_NE(run->exit_code, 0);
  EXPECT_NE(run->stderr_bytes.find("not laid out"), std::string::npos) << run->stderr_bytes;
}

// What a test build gets: a loopback endpoint and a key of 152 characters, filled into the
// text and into the record's construction code, the rest of the document unchanged.
TEST(ConfigGenerator, FillsTheUpdateSettingsIntoBothCopies) {
  // Base64 of a two-line minisign public-key file (comment line, key line).
  const std::string test_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkEyQjJDMkQyRTJGMzAzMQpSV1FBQVFJREJB"
      "VUdCMlJsWm1kb2FXcHJiRzF1YjNCeGNuTjBkWFozZUhsNmUzeDlmbitBZ1lLRAo=";
  ASSERT_EQ(test_key.size(), 152u);
  struct Case {
    std::string endpoint;
    std::string pubkey;
  };
  // The first case has empty settings, which must leave the text byte-identical to the repository
  // document. The second uses a loopback endpoint and the 152-character key.
  const Case cases[] = {{"", ""}, {"https://127.0.0.1:8443/latest.json", test_key}};
  const std::string document = test::read_file(generated::kConfigDocumentFile);
  test::FakeApp app;
  // Both cases write to the same paths, so each run overwrites the previous one's files.
  for (const Case& c : cases) {
    const auto text_file = app.root() / "config.json";
    const auto cpp = app.root() / "config.cpp";
    const auto run = platform::run_process_output(
        generated::kContextGenerator,
        {"config", generated::kConfigDocumentFile, "0.1.1", cpp.string(),
         (app.root() / "config.hpp").string(), "--endpoint=" + c.endpoint, "--pubkey=" + c.pubkey,
         text_file.string()});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;

    const std::string text = test::read_file(text_file);
    ordered_json doc = ordered_json::parse(text);
    // The generated text must keep the stored layout, checked by the same round trip as the
    // ConfigText tests.
    EXPECT_EQ(doc.dump(2) + "\n", text) << c.endpoint;
    ordered_json& updater = doc["plugins"]["updater"];
    EXPECT_EQ(member_names(updater), (std::vector<std::string>{"active", "endpoints", "pubkey"}));
    if (c.endpoint.empty()) {
      EXPECT_EQ(text, document);
      EXPECT_EQ(updater["endpoints"], ordered_json::array());
    } else {
      ASSERT_EQ(updater["endpoints"].size(), 1u);
      EXPECT_EQ(updater["endpoints"][0], c.endpoint);
    }
    EXPECT_EQ(updater["pubkey"], c.pubkey);
    // The record is built from the same values: both texts appear in its construction code.
    if (!c.endpoint.empty()) {
      const std::string code = test::read_file(cpp);
      EXPECT_NE(code.find("\"" + c.endpoint + "\""), std::string::npos);
      EXPECT_NE(code.find(test_key.substr(0, 60)), std::string::npos);
    }
    // Apart from the two settings the text is the repository's document.
    updater["endpoints"] = ordered_json::array();
    updater["pubkey"] = "";
    EXPECT_EQ(doc.dump(2) + "\n", document);
  }
}

// The scheme is lowercased ("HTTPS" becomes "https"), a missing port stays nullopt, a missing path
// becomes "/", and url_text writes the trailing "/" back. Inputs without a scheme, with an empty
// host, with a port of 99999 or "x", or whose scheme starts with a digit, all return no value.
TEST(AbsoluteUrl, ParsesSchemeHostPortPath) {
  EXPECT_EQ(parse_absolute_url("http://localhost:1420"),
            (ParsedUrl{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(parse_absolute_url("HTTPS://example.test/latest.json"),
            (ParsedUrl{"https", "example.test", std::nullopt, "/latest.json"}));
  EXPECT_EQ(url_text(*parse_absolute_url("http://localhost:1420")), "http://localhost:1420/");
  for (std::string_view bad :
       {"localhost:1420", "http://", "http://:80", "http://h:99999", "http://h:x", "1http://h"}) {
    EXPECT_FALSE(parse_absolute_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorin
