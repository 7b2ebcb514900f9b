/*
 * Tests the application's self-update. is_updater_configured decides from the app config text
 * whether updating is set up, and read_update_manifest and manifest_platform read the server's
 * version manifest. updater_handle, updater_check and updater_download_and_install are the steps
 * that the check_app_update and install_app_update commands run. The SelfUpdate fixture serves a
 * manifest and an installer from a loopback HTTP server, signs them with a MinisignSigner whose
 * public key goes into the config, and redirects TMPDIR into a test folder. The installer is a
 * small C program compiled once per suite, and a marker file shows that it started. A successful
 * install records one exit code 0, while the failure cases check that no file is left and no exit
 * is recorded.
 */
#include "services/update/self_update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatcher.hpp"
#include "commands/update_commands.hpp"
#include "services/update/self_update_manifest.hpp"
#include "support/fake_app.hpp"
#include "support/http_test_server.hpp"
#include "support/noexec_folder.hpp"
#include "support/temp_folder.hpp"
#include "support/update_archives.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;
using test::dispatch;
using test::FakeApp;
using test::read_file;
using test::TempFolder;
using test::write_file;
using test::loopback::base64;
using test::loopback::closed_port;
using test::loopback::HttpsTestServer;
using test::loopback::HttpTestServer;
using test::loopback::MinisignSigner;
using test::loopback::run_tool;
using test::loopback::Trickle;
using namespace std::chrono_literals;

// The two paths on the loopback server to which offer routes the manifest and the installer.
constexpr const char* kManifestPath = "/latest.json";
constexpr const char* kInstallerPath = "/download/installer";

// Builds an app config at version 0.1.1, the current version that every comparison below is made
// against, with updater placed under plugins.updater. dump(2) plus a newline gives the text of a
// pretty-printed file.
std::string config_with(const nlohmann::json& updater) {
  nlohmann::json document = {{"productName", "ZIRK-Vorin"}, {"version", "0.1.1"}};
  document["plugins"]["updater"] = updater;
  return document.dump(2) + "\n";
}

std::string config_for(const std::vector<std::string>& endpoints, const std::string& pubkey) {
  return config_with({{"active", true}, {"endpoints", endpoints}, {"pubkey", pubkey}});
}

// ---- is_updater_configured ----

TEST(IsUpdaterConfigured, TheRepositoryDocumentOnlyOnceBothValuesAreFilledIn) {
  // The repository's own config, as it stands, must count as not configured. Filling in endpoints
  // and a 152-character pubkey makes it configured.
  auto document =
      nlohmann::json::parse(read_file(VORIN_FIXTURES "/../../src/context/app-config.json"));
  EXPECT_FALSE(is_updater_configured(document.dump(2)));
  document["plugins"]["updater"]["endpoints"] = {"https://updates.example.test/latest.json"};
  document["plugins"]["updater"]["pubkey"] = std::string(152, 'A');
  EXPECT_TRUE(is_updater_configured(document.dump(2) + "\n"));
}

TEST(IsUpdaterConfigured, FollowsTheDecisionTable) {
  const nlohmann::json endpoints = {"https://u.example.test/latest.json"};
  struct Case {
    const char* label;
    std::string text;
    bool configured;
  };
  // The rows show the rules. pubkey must be a string holding something besides white space,
  // Unicode spaces included. endpoints must be a non-empty array whose items are not looked at,
  // and active is ignored. Key names are case-sensitive, and only white space may follow the JSON
  // value.
  const std::vector<Case> cases = {
      {"key_and_endpoint", config_for({"https://u.example.test/latest.json"}, "key"), true},
      {"inactive_still_counts",
       config_with({{"active", false}, {"endpoints", endpoints}, {"pubkey", "k"}}), true},
      {"key_with_blanks_around", config_for({"e"}, "  k \n"), true},
      {"endpoint_an_empty_text", config_for({""}, "k"), true},
      {"endpoint_null", config_with({{"endpoints", {nullptr}}, {"pubkey", "k"}}), true},
      {"white_space_after", config_for({"e"}, "k") + " \r\n\t", true},
      {"key_blank", config_for({"e"}, " \t\r\n"), false},
      {"key_no_break_and_ideographic_spaces", config_for({"e"}, "\u00a0\u3000\u2003"), false},
      {"key_empty", config_for({"e"}, ""), false},
      {"key_number", config_with({{"endpoints", endpoints}, {"pubkey", 5}}), false},
      {"key_array", config_with({{"endpoints", endpoints}, {"pubkey", {"k"}}}), false},
      {"key_null", config_with({{"endpoints", endpoints}, {"pubkey", nullptr}}), false},
      {"key_absent", config_with({{"endpoints", endpoints}}), false},
      {"key_other_case", config_with({{"endpoints", endpoints}, {"pubKey", "k"}}), false},
      {"endpoints_empty", config_for({}, "k"), false},
      {"endpoints_a_text", config_with({{"endpoints", "https://u/latest.json"}, {"pubkey", "k"}}),
       false},
      {"endpoints_absent", config_with({{"pubkey", "k"}}), false},
      {"updater_not_an_object", config_with("updater"), false},
      {"plugins_other_case", R"({"Plugins":{"updater":{"endpoints":["e"],"pubkey":"k"}}})", false},
      {"plugins_not_an_object", R"({"plugins":[{"updater":{"endpoints":["e"],"pubkey":"k"}}]})",
       false},
      {"top_level_array", R"([{"plugins":{"updater":{"endpoints":["e"],"pubkey":"k"}}}])", false},
      {"stray_character_after", config_for({"e"}, "k") + "x", false},
      {"not_json", "{plugins: 1}", false},
      {"empty_text", "", false},
  };
  // The label goes with each failure, so the broken row is named.
  for (const auto& c : cases) EXPECT_EQ(is_updater_configured(c.text), c.configured) << c.label;
}

// ---- the manifest ----

TEST(UpdateManifest, ReadsTheDocumentedForm) {
  // Unknown fields, and a platform entry that is not an object, do not stop the read; only looking
  // up that platform fails.
  auto manifest = read_update_manifest(R"({
    "version": "0.2.0", "notes": "Faster downloads", "pub_date": "2030-01-02T10:00:00Z",
    "platforms": {"linux-x86_64": {"url": "https://u/x", "signature": "c2ln"}, "other": 5},
    "extra": [1]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version_text, "0.2.0");
  EXPECT_EQ(manifest->notes, "Faster downloads");
  EXPECT_EQ(manifest->pub_date, "2030-01-02T10:00:00Z");
  auto entry = manifest_platform(*manifest, "linux-x86_64");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->url, "https://u/x");
  EXPECT_EQ(entry->signature, "c2ln");
  EXPECT_FALSE(manifest_platform(*manifest, "other"));

  // Null notes and an absent pub_date both read as nullopt.
  auto bare = read_update_manifest(R"({"version":"1.0.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_EQ(bare->pub_date, std::nullopt);
}

TEST(UpdateManifest, RefusesWhatItCannotUse) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The messages follow one pattern: a prefix, then the field in backticks, then the type found
  // against the type expected.
  for (auto [text, error] :
       {Case{R"({"platforms":{}})", "invalid update manifest: missing field `version`"},
        Case{R"({"version":"v1.0.0","platforms":{}})",
             "invalid update manifest: `version` \"v1.0.0\" is not a semantic version"},
        Case{R"({"version":1,"platforms":{}})",
             "invalid update manifest: `version`: invalid type: integer `1`, expected a string"},
        Case{R"({"version":"1.0.0","notes":7,"platforms":{}})",
             "invalid update manifest: `notes`: invalid type: integer `7`, expected a string"},
        Case{R"({"version":"1.0.0"})", "invalid update manifest: missing field `platforms`"},
        Case{R"({"version":"1.0.0","platforms":[]})",
             "invalid update manifest: `platforms`: invalid type: sequence, expected a map"},
        Case{R"([])",
             "invalid update manifest: invalid type: sequence, expected an update manifest"}})
    EXPECT_EQ(read_update_manifest(text), std::unexpected(std::string(error))) << text;
  // Broken JSON is refused with the same prefix, and only the prefix is checked.
  EXPECT_TRUE(read_update_manifest("{").error().starts_with("invalid update manifest: "));
}

// ---- the plug-in and the two commands against a loopback update server ----

class SelfUpdate : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    signer = new MinisignSigner();
    other = new MinisignSigner();
    build = new TempFolder();
    fs::path program = build->path() / "mark_started";
    // cc compiles the marker program once for the suite, and its bytes are the installer that the
    // tests offer.
    ASSERT_EQ(run_tool({"cc", "-o", program.string(), VORIN_FIXTURES "/updater/mark_started.c"}),
              0);
    installer = new std::string(read_file(program));
  }
  static void TearDownTestSuite() {
    delete signer;
    delete other;
    delete build;
    delete installer;
  }

  void SetUp() override {
    // Each test starts with a config that points at this test's server and holds the signer's key.
    app.app_config_text_ = config_for({server.url(kManifestPath)}, signer->public_key());
    // Installers land in a folder of the test's own.
    const char* tmp = ::getenv("TMPDIR");
    // The old TMPDIR is kept so that TearDown can restore it. The marker path is put into the
    // environment, which a started installer inherits.
    saved_tmpdir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", tmp_folder.path().c_str(), 1);
    ::setenv("VORIN_TEST_INSTALLER_MARK", marker().c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Lives in its own folder, apart from TMPDIR, so the marker never makes nothing_written false.
  fs::path marker() const { return mark_folder.path() / "installer-started"; }

  // Publishes version with a platform entry for this build's target that points at the installer
  // path, and serves bytes there. The signature text is passed through as given, so tests can
  // offer wrong ones.
  void offer(const std::string& version, const std::string& bytes, const std::string& signature,
             std::optional<std::string> notes = std::nullopt) {
    nlohmann::json manifest = {{"version", version},
                               {"notes", notes ? nlohmann::json(*notes) : nlohmann::json(nullptr)},
                               {"pub_date", "2030-01-02T10:00:00Z"}};
    manifest["platforms"][std::string(kSelfUpdateTarget)] = {{"url", server.url(kInstallerPath)},
                                                             {"signature", signature}};
    server.route_body(kManifestPath, manifest.dump());
    server.route_body(kInstallerPath, bytes);
  }
  // A valid offer: version 0.2.0, newer than 0.1.1, signed by the trusted signer.
  void offer_installer(const std::string& bytes) { offer("0.2.0", bytes, signer->sign(bytes)); }

  // Polls every 10 ms for up to 20 s, since the marker may appear after the install call returns.
  // Its text must also show that the installer was started with no arguments.
  bool installer_started() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(marker()) == "started with 0 arguments\n";
  }
  // True when no installer, and no part of one, is left in the redirected temporary folder.
  bool nothing_written() const { return fs::is_empty(tmp_folder.path()); }
  // Whatever the data folder holds of an installer's.
  std::vector<fs::path> installer_leftovers() const {
    std::vector<fs::path> found;
    // A data folder that does not exist yet counts as nothing left.
    if (!fs::exists(app.data_dir())) return found;
    for (const auto& entry : fs::directory_iterator(app.data_dir()))
      if (entry.path().filename().string().starts_with("zirk-vorin-installer"))
        found.push_back(entry.path());
    return found;
  }

  static MinisignSigner* signer;
  static MinisignSigner* other;
  static TempFolder* build;
  static std::string* installer;

  HttpTestServer server;
  FakeApp app;
  TempFolder tmp_folder;
  TempFolder mark_folder;
  std::optional<std::string> saved_tmpdir;
};

MinisignSigner* SelfUpdate::signer = nullptr;
MinisignSigner* SelfUpdate::other = nullptr;
TempFolder* SelfUpdate::build = nullptr;
std::string* SelfUpdate::installer = nullptr;

TEST_F(SelfUpdate, CheckOffersOnlyANewerVersion) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Against the current 0.1.1, 0.1.2-beta.1 is newer because its patch is higher, 0.1.1+build.7 is
  // equal because build metadata does not count, and 0.1.1-rc.1 is older because a pre-release
  // comes before its release.
  for (auto [version, offered] :
       {Case{"0.2.0", true}, Case{"0.1.2-beta.1", true}, Case{"1.0.0", true}, Case{"0.1.1", false},
        Case{"0.1.1+build.7", false}, Case{"0.1.1-rc.1", false}, Case{"0.1.0", false},
        Case{"0.0.9", false}}) {
    // Checking neither downloads nor verifies the installer, so any bytes and signature text do
    // here.
    offer(version, "bytes", "signature", "notes");
    auto updater = updater_handle(app);
    ASSERT_TRUE(updater) << updater.error();
    auto update = updater_check(*updater);
    ASSERT_TRUE(update) << version << ": " << update.error();
    // update holds an optional, and an empty one, meaning no newer version, is still a success.
    ASSERT_EQ(update->has_value(), offered) << version;
    if (offered) {
      EXPECT_EQ((*update)->version, version);
      EXPECT_EQ((*update)->notes, "notes");
      EXPECT_EQ((*update)->download_url, server.url(kInstallerPath));
      EXPECT_EQ((*update)->signature, "signature");
    }
  }
  // The first request is the manifest fetch, sent with the agent and a JSON Accept header.
  auto request = server.requests().front();
  EXPECT_EQ(request.target, kManifestPath);
  EXPECT_EQ(request.header("User-Agent"), std::string(kSelfUpdateAgent));
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(SelfUpdate, CheckFailuresAreDescribed) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string error;
  };
  std::string platform(kSelfUpdateTarget);
  // A non-2xx status, an unreadable version, and a newer version whose platform entry is missing
  // or lacks a signature each fail with their own text.
  const std::vector<Case> cases = {
      {"refused", [&] { server.route_body(kManifestPath, "{}", 404); },
       "Update manifest request failed with status: 404 Not Found"},
      {"bad_version",
       [&] { server.route_body(kManifestPath, R"({"version":"x","platforms":{}})"); },
       "invalid update manifest: `version` \"x\" is not a semantic version"},
      {"newer_without_this_platform",
       [&] {
         server.route_body(kManifestPath,
                           R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})");
       },
       "the update manifest has no entry for platform " + platform},
      {"newer_without_signature",
       [&] {
         server.route_body(
             kManifestPath,
             fmt::format(R"({{"version":"9.0.0","platforms":{{"{}":{{"url":"u"}}}}}})", platform));
       },
       "invalid update manifest: platform " + platform + ": missing field `signature`"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // The config stays valid in every case here, so the handle is used without a check.
    auto update = updater_check(*updater_handle(app));
    ASSERT_FALSE(update) << c.label;
    EXPECT_EQ(update.error(), c.error) << c.label;
  }
  // An older version needs no entry for this platform.
  server.route_body(kManifestPath, R"({"version":"0.0.1","platforms":{}})");
  auto older = updater_check(*updater_handle(app));
  ASSERT_TRUE(older) << older.error();
  EXPECT_FALSE(older->has_value());
}

TEST_F(SelfUpdate, CheckTriesTheNextEndpointWhenOneDoesNotAnswer) {
  // The port comes from closed_port, so this endpoint does not answer.
  std::string dead = fmt::format("http://127.0.0.1:{}/latest.json", closed_port());
  offer_installer(*installer);
  // Endpoints are tried in order, and with the dead one first the success can only come from the
  // second.
  app.app_config_text_ = config_for({dead, server.url(kManifestPath)}, signer->public_key());
  auto update = updater_check(*updater_handle(app));
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());

  app.app_config_text_ = config_for({dead}, signer->public_key());
  update = updater_check(*updater_handle(app));
  ASSERT_FALSE(update);
  // When no endpoint answers, the error names the URL that was tried.
  EXPECT_EQ(update.error(), fmt::format("error sending request for url ({})", dead));
}

TEST_F(SelfUpdate, UpdaterHandleFailsOnAnUnusableConfiguration) {
  // Valid Base64 that is not a key file is refused when the handle is made.
  app.app_config_text_ = config_for({server.url(kManifestPath)}, base64("not a key file"));
  EXPECT_EQ(updater_handle(app).error(), "The public key is not a minisign public key");
  // An endpoint item that is not a string is refused here, with the type it has.
  app.app_config_text_ = config_with({{"endpoints", {5}}, {"pubkey", signer->public_key()}});
  EXPECT_EQ(updater_handle(app).error(),
            "invalid update endpoint: invalid type: integer `5`, expected a string");
}

// Builds the JSON text that check_app_update replies with. ordered_json keeps this key order, so
// the text can be compared whole, and a null pointer gives JSON null.
std::string record(bool configured, const char* latest, bool available, const char* notes,
                   const char* message) {
  auto text = [](const char* t) {
    return t ? nlohmann::ordered_json(t) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json value = {{"configured", configured}, {"current", "0.1.1"},
                                  {"latest", text(latest)},   {"update_available", available},
                                  {"notes", text(notes)},     {"message", text(message)}};
  return value.dump();
}

TEST_F(SelfUpdate, CheckAppUpdateAnswersARecordForEveryOutcomeButAMissingUpdater) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    CommandReply reply;
  };
  std::string dead = fmt::format("http://127.0.0.1:{}/latest.json", closed_port());
  // Only an updater that cannot be made gives an error reply. An unset config, being up to date
  // and an unreachable server all answer a record with a message, and an update fills latest and
  // notes without a message.
  const std::vector<Case> cases = {
      {"not_configured",
       [&] { app.app_config_text_ = config_for({server.url(kManifestPath)}, " "); },
       record(false, nullptr, false, nullptr, "Cập nhật ứng dụng chưa được cấu hình.")},
      {"no_updater",
       [&] { app.app_config_text_ = config_for({server.url(kManifestPath)}, "bad key"); },
       std::unexpected(std::string(
           "Không thể khởi tạo cập nhật ứng dụng: The public key is not a minisign public key"))},
      {"up_to_date", [&] { offer("0.1.1", "", "", "notes"); },
       record(true, nullptr, false, nullptr, "Ứng dụng đã là bản mới nhất.")},
      {"unreachable", [&] { app.app_config_text_ = config_for({dead}, signer->public_key()); },
       record(true, nullptr, false, nullptr,
              fmt::format(
                  "Không thể kiểm tra cập nhật ứng dụng: error sending request for url ({})", dead)
                  .c_str())},
      {"update_without_notes", [&] { offer("0.2.0", "", ""); },
       record(true, "0.2.0", true, nullptr, nullptr)},
      {"update_with_notes", [&] { offer("0.10.0-rc.1", "", "", "Tốt hơn \"nhiều\""); },
       record(true, "0.10.0-rc.1", true, "Tốt hơn \"nhiều\"", nullptr)},
  };
  for (const auto& c : cases) {
    // Reset before each case, since several cases replace the config.
    app.app_config_text_ = config_for({server.url(kManifestPath)}, signer->public_key());
    c.arrange();
    // handled and answered show that the dispatcher took the command and that it replied.
    auto result = dispatch(app, "check_app_update", {{"app", 1}});
    EXPECT_TRUE(result.handled) << c.label;
    ASSERT_TRUE(result.answered) << c.label;
    EXPECT_EQ(result.reply, c.reply) << c.label;
  }
  // Checking never ends the program.
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(SelfUpdate, NotConfiguredMeansNoRequest) {
  // An empty endpoint list makes the updater unconfigured.
  app.app_config_text_ = config_for({}, signer->public_key());
  dispatch(app, "check_app_update");
  auto result = dispatch(app, "install_app_update");
  EXPECT_EQ(result.reply, std::unexpected(std::string("Cập nhật ứng dụng chưa được cấu hình.")));
  // Neither command reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SelfUpdate, TwoChecksAtOnceBothReply) {
  offer("0.2.0", "", "");
  // Sized before the messages are made, so the references their callbacks hold stay valid.
  std::vector<CommandReply> replies(2);
  std::vector<CommandMessage> messages;
  for (auto& reply : replies)
    messages.push_back({"check_app_update", nlohmann::json::object(),
                        [&reply](CommandReply r) { reply = std::move(r); }});
  for (auto& message : messages) EXPECT_TRUE(invoke_handler(app, message));
  // Waits for the work both handlers started, and each must have replied with the same record.
  app.join_tasks();
  for (const auto& reply : replies) EXPECT_EQ(reply, record(true, "0.2.0", true, nullptr, nullptr));
}

TEST_F(SelfUpdate, InstallFailuresKeepTheApplicationRunning) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string error;
    // Whether the installer URL must be fetched in this case: false where the command stops before
    // downloading.
    bool downloads = true;
    // The most any file may grow to while the command runs, as on a disk that fills up.
    std::optional<std::size_t> file_size_limit = std::nullopt;
  };
  std::string dead = fmt::format("http://127.0.0.1:{}/latest.json", closed_port());
  const std::string prefix = "Không thể cài đặt bản cập nhật ứng dụng: ";
  // An empty 204 body is signed, verified like any other, and then refused as not an installer.
  // Tampered bytes fail the signature, and a shell script with a valid signature fails the kind
  // check.
  const std::vector<Case> cases = {
      {"no_updater", [&] { app.app_config_text_ = config_for({server.url(kManifestPath)}, "@@"); },
       "Không thể khởi tạo cập nhật ứng dụng: The public key is not a minisign public key", false},
      {"up_to_date", [&] { offer("0.1.1", *installer, signer->sign(*installer)); },
       "Ứng dụng đã là bản mới nhất.", false},
      {"unreachable", [&] { app.app_config_text_ = config_for({dead}, signer->public_key()); },
       fmt::format("Không thể kiểm tra cập nhật ứng dụng: error sending request for url ({})",
                   dead),
       false},
      {"download_refused",
       [&] {
         offer_installer(*installer);
         server.route_body(kInstallerPath, *installer, 404);
       },
       prefix + "`Download request failed with status: 404 Not Found`"},
      {"no_content_is_verified_like_any_other",
       [&] {
         offer_installer("");
         server.route_body(kInstallerPath, "", 204);
       },
       prefix + "invalid updater binary format"},
      {"signed_with_another_key", [&] { offer("0.2.0", *installer, other->sign(*installer)); },
       prefix + "The signature was created with a different key than the one provided"},
      {"tampered_bytes", [&] { offer("0.2.0", *installer + "x", signer->sign(*installer)); },
       prefix + "The signature verification failed"},
      {"unknown_installer_kind", [&] { offer_installer("#!/bin/sh\necho not an installer\n"); },
       prefix + "invalid updater binary format"},
      // Not even a part of the installer stays in the temporary folder.
      {"installer_write_stops_part_way", [&] { offer_installer(*installer); },
       prefix + "Cannot write the installer: File too large (os error 27)", true, 4096},
  };
  for (const auto& c : cases) {
    app.app_config_text_ = config_for({server.url(kManifestPath)}, signer->public_key());
    c.arrange();
    std::size_t downloads_before = server.request_count(kInstallerPath);
    std::optional<test::FileSizeLimit> disk;
    // test::FileSizeLimit caps file growth only while it exists, and it is reset right after the
    // command so the assertions and the next case run without it.
    if (c.file_size_limit) disk.emplace(*c.file_size_limit);
    auto result = dispatch(app, "install_app_update");
    disk.reset();
    ASSERT_TRUE(result.answered) << c.label;
    EXPECT_EQ(result.reply, std::unexpected(c.error)) << c.label;
    // Counts are compared before and after, since the server keeps the requests of earlier cases.
    EXPECT_EQ(server.request_count(kInstallerPath) > downloads_before, c.downloads) << c.label;
    // Even a write that stops partway must leave the temporary folder empty.
    EXPECT_TRUE(nothing_written()) << c.label;
  }
  EXPECT_TRUE(app.exit_codes().empty());
  // No case may get as far as starting the installer.
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(SelfUpdate, InstallStartsTheVerifiedInstallerAndEndsTheProgram) {
  struct Case {
    const char* label;
    bool zipped;
    bool legacy;
  };
  for (auto [label, zipped, legacy] :
       {Case{"executable", false, false}, Case{"legacy_signature", false, true},
        Case{"zip", true, false}}) {
    std::string bytes = *installer;
    // The zip puts a notes file ahead of the program, so extraction must find the program rather
    // than take the first entry.
    if (zipped) {
      write_file(build->path() / "notes.txt", "read me first");
      fs::remove(build->path() / "update.zip");
      ASSERT_EQ(
          run_tool({"zip", "-q", "-9", "update.zip", "notes.txt", "mark_started"}, build->path()),
          0);
      bytes = read_file(build->path() / "update.zip");
    }
    // Cleared so that installer_started sees this case's start, not the previous one's.
    fs::remove(marker());
    offer("0.2.0", bytes, signer->sign(bytes, legacy));
    std::size_t exits_before = app.exit_codes().size();

    auto result = dispatch(app, "install_app_update");
    ASSERT_TRUE(result.answered) << label;
    // The reply is the JSON text of the new version.
    EXPECT_EQ(result.reply, "\"0.2.0\"") << label;
    // Each install records exactly one more exit code, and that code is 0.
    ASSERT_EQ(app.exit_codes().size(), exits_before + 1) << label;
    EXPECT_EQ(app.exit_codes().back(), 0) << label;
    EXPECT_TRUE(installer_started()) << label;
  }
  // The last request is the final case's download, sent with a binary Accept header and the same
  // agent.
  auto download = server.requests().back();
  EXPECT_EQ(download.target, kInstallerPath);
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  EXPECT_EQ(download.header("User-Agent"), std::string(kSelfUpdateAgent));
}

TEST_F(SelfUpdate, DownloadReportsItsChunksThenItsEnd) {
  offer_installer(*installer);
  auto updater = updater_handle(app);
  auto update = updater_check(*updater);
  ASSERT_TRUE(update && *update);
  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  int done = 0;
  // The first callback gets each chunk's size and the announced total. The second is called once
  // at the end, and the check inside the first makes sure no chunk comes after it.
  auto installed = updater_download_and_install(
      *updater, **update,
      [&](std::size_t chunk, std::optional<std::uint64_t> announced) {
        EXPECT_EQ(done, 0);
        received += chunk;
        total = announced;
      },
      [&] { ++done; });
  ASSERT_TRUE(installed) << installed.error();
  // The chunks add up to the installer, and the announced total equals its size.
  EXPECT_EQ(received, installer->size());
  EXPECT_EQ(total, installer->size());
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(installer_started());
}

TEST_F(SelfUpdate, StalledOrOversizedAnswersEndTheCommands) {
  // Short stall limits from the test support, whose values appear in the messages below, so these
  // cases end within seconds.
  const SelfUpdateOptions stalled{"", test::loopback::kStallLimits};
  const std::string manifest_url = server.url(kManifestPath);
  struct Case {
    const char* label;
    test::loopback::HttpTestResponse manifest;
    SelfUpdateOptions options;
    std::string message;
  };
  // A server that never answers and one sending a byte a minute both hit the whole-answer limit. A
  // 9 MiB manifest under the default options goes past the 8388608-byte cap on a response.
  const std::vector<Case> cases = {
      {"silent",
       {.silent = true},
       stalled,
       "operation timed out (no whole answer within 5 s) for url ({})"},
      {"a_byte_a_minute",
       {.body = "{}", .trickle = Trickle{60s}},
       stalled,
       "operation timed out (no whole answer within 5 s) for url ({})"},
      // The size alone ends it, under the limits the program uses.
      {"over_eight_mebibytes",
       {.body = std::string(9 * 1024 * 1024, ' ')},
       {},
       "response body over 8388608 bytes for url ({})"},
  };
  for (const auto& c : cases) {
    server.route(kManifestPath, c.manifest);
    auto info = check_app_update(app, c.options);
    // check_app_update still succeeds and carries the failure in the message of its record.
    ASSERT_TRUE(info) << c.label << ": " << info.error();
    EXPECT_EQ(info->message, "Không thể kiểm tra cập nhật ứng dụng: " +
                                 fmt::format(fmt::runtime(c.message), manifest_url))
        << c.label;
  }

  // The installer must keep coming.
  offer_installer(*installer);
  // The installer is also sent slowly, so the install fails on the rate limit, writing nothing and
  // starting nothing.
  server.route(kInstallerPath, {.body = *installer, .trickle = Trickle{60s, true}});
  auto version = install_app_update(app, stalled);
  EXPECT_EQ(version,
            std::unexpected(fmt::format(
                "Không thể cài đặt bản cập nhật ứng dụng: operation timed out (less than 1 "
                "bytes a second for 3 s) for url ({})",
                server.url(kInstallerPath))));
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(SelfUpdate, AnInstallerPastItsBoundIsRefusedBeforeAnythingIsWritten) {
  offer_installer(*installer);
  // program bounds the installer download, and a bound one byte below the installer's size is
  // refused with a message naming that bound.
  SelfUpdateOptions bounded{"", {}, {.program = installer->size() - 1}};
  EXPECT_EQ(install_app_update(app, bounded),
            std::unexpected(fmt::format(
                "Không thể cài đặt bản cập nhật ứng dụng: response body over {} bytes for url ({})",
                installer->size() - 1, server.url(kInstallerPath))));
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(app.exit_codes().empty());

  // A bound equal to the size is allowed, so the bound is inclusive.
  bounded.bounds.program = installer->size();
  EXPECT_EQ(install_app_update(app, bounded), "0.2.0");
  EXPECT_TRUE(installer_started());
}

// A TMPDIR on a file system mounted noexec cannot start an installer; one in a folder of its own
// in the data folder can, and that folder goes once the installer has started.
TEST_F(SelfUpdate, ANoexecTemporaryFolderStillGetsTheUpdateInstalled) {
  test::NoexecFolder noexec;
  if (!noexec.unavailable().empty()) GTEST_SKIP() << "no noexec mount: " << noexec.unavailable();
  ::setenv("TMPDIR", noexec.path().c_str(), 1);
  offer_installer(*installer);
  // On this thread, the only one that sees the mount.
  EXPECT_EQ(install_app_update(app, {}), "0.2.0");
  // Exactly one exit, with code 0.
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(installer_started());
  // Nothing stays in the noexec folder, and no own folder stays in the data folder after the
  // start.
  EXPECT_TRUE(fs::is_empty(noexec.path()));
  EXPECT_EQ(installer_leftovers(), std::vector<fs::path>{});
}

TEST_F(SelfUpdate, AMissingTemporaryFolderTakesAFolderOfItsOwnInTheDataFolder) {
  ::setenv("TMPDIR", (tmp_folder.path() / "missing").c_str(), 1);
  struct Case {
    const char* label;
    std::string bytes;
    std::expected<std::string, std::string> reply;
  };
  for (const auto& [label, bytes, reply] : {
           // A program for another machine is written but cannot be executed. The reply carries
           // the system error, and the own folder is still removed.
           Case{"cannot_start", test::for_other_machine(*installer),
                std::unexpected(std::string("Không thể cài đặt bản cập nhật ứng dụng: Cannot start "
                                            "the installer: Exec format error (os error 8)"))},
           Case{"starts", *installer, "0.2.0"},
       }) {
    offer_installer(bytes);
    EXPECT_EQ(install_app_update(app, {}), reply) << label;
    // No own folder is left in the data folder in either case.
    EXPECT_EQ(installer_leftovers(), std::vector<fs::path>{}) << label;
  }
  EXPECT_TRUE(installer_started());
  // Only the successful case ends the program.
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
}

// An archive may carry programs for several machines; one for another machine in front of
// this machine's must not stop the update.
TEST_F(SelfUpdate, AnArchiveStartsTheProgramForThisMachine) {
  // other_machine goes into the archive first.
  write_file(build->path() / "other_machine", test::for_other_machine(*installer));
  fs::remove(build->path() / "two.zip");
  ASSERT_EQ(
      run_tool({"zip", "-q", "-9", "two.zip", "other_machine", "mark_started"}, build->path()), 0);
  offer_installer(read_file(build->path() / "two.zip"));
  EXPECT_EQ(install_app_update(app, {}), "0.2.0");
  EXPECT_TRUE(installer_started());
}

// ru_maxrss is the peak resident size of the process so far, in KiB on Linux. It only grows, so
// the difference shows how far a call raised the peak.
long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A signed archive of a megabyte that would unpack to two gibibytes, under the shipped bounds:
// neither entry is unpacked, the zeros by their first bytes, the program by its recorded size.
TEST_F(SelfUpdate, AZipBombIsRefusedBeforeItIsUnpacked) {
  // Both entries claim a gibibyte each, yet the archive itself must stay under 4 MiB.
  constexpr std::uint64_t kGibibyte = 1ull << 30;
  std::string archive = test::zip_archive(
      {{"zeros", "", kGibibyte}, {"installer", installer->substr(0, 64), kGibibyte - 64}});
  ASSERT_LT(archive.size(), 4u << 20);
  offer_installer(archive);
  long before = peak_memory_kib();
  // 536870912 bytes is 512 MiB, the program bound under the default options, and the program
  // entry's recorded size is past it.
  EXPECT_EQ(install_app_update(app, {}),
            std::unexpected(std::string("Không thể cài đặt bản cập nhật ứng dụng: the program in "
                                        "the update archive is over 536870912 bytes")));
  // 256 * 1024 KiB allows at most 256 MiB of peak growth, far below the gibibyte either entry
  // would need.
  EXPECT_LT(peak_memory_kib() - before, 256 * 1024) << "KiB more at the peak than before";
  EXPECT_TRUE(nothing_written());
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(SelfUpdate, WorksOverTls) {
  HttpsTestServer tls;
  // HttpsTestServer runs openssl s_server, and if that did not start the test stops here.
  ASSERT_TRUE(tls.started()) << "openssl s_server did not start";
  std::string bytes = *installer;
  nlohmann::json manifest = {{"version", "0.3.0"}, {"notes", "over TLS"}};
  manifest["platforms"][std::string(kSelfUpdateTarget)] = {{"url", tls.url(kInstallerPath)},
                                                           {"signature", signer->sign(bytes)}};
  tls.serve(kManifestPath, manifest.dump());
  tls.serve(kInstallerPath, bytes);
  app.app_config_text_ = config_for({tls.url(kManifestPath)}, signer->public_key());

  // The options carry the server's CA file, so its certificate is accepted.
  auto info = check_app_update(app, {tls.ca_file()});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->latest, "0.3.0");
  EXPECT_EQ(info->notes, "over TLS");
  // The install also downloads over TLS and starts the installer.
  auto version = install_app_update(app, {tls.ca_file()});
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "0.3.0");
  EXPECT_TRUE(installer_started());
}

}  // namespace
}  // namespace vorin
