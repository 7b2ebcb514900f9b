/*
 * Tests AppSettings: default_settings, which takes the download folder from the environment, the
 * pretty and compact writers, and two readers. settings_from_json reads text and gives positioned
 * errors, and settings_from_value reads a parsed tree. FolderEnvironment gives each test its own
 * HOME and XDG_CONFIG_HOME inside a temporary folder, so the defaults do not depend on the
 * machine. Both readers accept an object by key or a six-element array by position, and
 * settings_field_index maps each key to that position.
 */
#include "model/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace vorin {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a fresh folder for one test, then puts them back.
class FolderEnvironment {
 public:
  // temp_ is declared first, so its folder exists before the body calls root(). Only the config
  // folder is created; the home folder is left absent.
  FolderEnvironment() : home_(save("HOME")), config_(save("XDG_CONFIG_HOME")) {
    fs::create_directories(root() / "config");
    ::setenv("HOME", (root() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  }
  // The variables are restored before the members are destroyed, with temp_ destroyed last among
  // them.
  ~FolderEnvironment() {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", config_);
  }

  const fs::path& root() const { return temp_.path(); }
  void write_user_dirs(const std::string& text) const {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // default_settings reads it.
    std::ofstream(root() / "config" / "user-dirs.dirs") << text;
  }

 private:
  static std::optional<std::string> save(const char* name) {
    const char* value = ::getenv(name);
    // An unset variable is saved as nullopt so that restore can unset it again rather than set it
    // to an empty value.
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  test::TempFolder temp_;
  std::optional<std::string> home_;
  std::optional<std::string> config_;
};

AppSettings sample_settings() {
  // Backslashes and non-ASCII text in the path exercise escaping and raw UTF-8 in both writers.
  return AppSettings{
      .download_dir = "D:\\Video\\Tải về",
      .default_format = "mp3",
      .default_quality = "720p",
      .auto_update_ytdlp = false,
      .filename_template = "%(title)s [%(id)s].%(ext)s",
      .check_app_update_on_startup = true,
  };
}

TEST(SettingsRecord, DefaultsWithTheProfileDownloadsFolder) {
  FolderEnvironment environment;
  const AppSettings settings = default_settings();
  // With no user-dirs file, the download folder is HOME followed by Downloads, and that folder
  // need not exist.
  EXPECT_EQ(settings.download_dir, (environment.root() / "home" / "Downloads").string());
  EXPECT_EQ(settings.default_format, "mp4");
  EXPECT_EQ(settings.default_quality, "best");
  EXPECT_TRUE(settings.auto_update_ytdlp);
  EXPECT_EQ(settings.filename_template, "%(title)s.%(ext)s");
  EXPECT_FALSE(settings.check_app_update_on_startup);
}

TEST(SettingsRecord, DefaultsPreferTheDownloadFolderOfTheDesktop) {
  FolderEnvironment environment;
  environment.write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n");
  // $HOME inside the quoted value is replaced by the HOME variable.
  EXPECT_EQ(default_settings().download_dir, (environment.root() / "home" / "Tải xuống").string());
}

TEST(SettingsRecord, DefaultFileIsEightLines) {
  FolderEnvironment environment;
  const std::string dir = (environment.root() / "home" / "Downloads").string();
  // The file lists the six fields in declaration order, one per line, with a two-space indent and
  // no trailing newline.
  EXPECT_EQ(write_settings_pretty(default_settings()),
            "{\n"
            "  \"download_dir\": \"" +
                dir +
                "\",\n"
                "  \"default_format\": \"mp4\",\n"
                "  \"default_quality\": \"best\",\n"
                "  \"auto_update_ytdlp\": true,\n"
                "  \"filename_template\": \"%(title)s.%(ext)s\",\n"
                "  \"check_app_update_on_startup\": false\n"
                "}");
}

TEST(SettingsRecord, PrettyAndCompactForms) {
  AppSettings settings = sample_settings();
  settings.filename_template = "a\"b\x01\t";
  EXPECT_EQ(write_settings_pretty(settings),
            "{\n"
            "  \"download_dir\": \"D:\\\\Video\\\\Tải về\",\n"
            "  \"default_format\": \"mp3\",\n"
            "  \"default_quality\": \"720p\",\n"
            "  \"auto_update_ytdlp\": false,\n"
            "  \"filename_template\": \"a\\\"b\\u0001\\t\",\n"
            "  \"check_app_update_on_startup\": true\n"
            "}");
  EXPECT_EQ(serialize_settings(settings),
            R"({"download_dir":"D:\\Video\\Tải về","default_format":"mp3",)"
            R"("default_quality":"720p","auto_update_ytdlp":false,)"
            R"("filename_template":"a\"b\u0001\t","check_app_update_on_startup":true})");
}

TEST(SettingsRecord, FileReadsBackWhatWasWritten) {
  const AppSettings settings = sample_settings();
  // The pretty text must read back to an equal record, and empty strings are valid field values.
  EXPECT_EQ(settings_from_json(write_settings_pretty(settings)), settings);
  AppSettings empty = settings;
  empty.download_dir = "";
  empty.filename_template = "";
  EXPECT_EQ(settings_from_json(serialize_settings(empty)), empty);
}

TEST(SettingsRecord, FileFormsThatRead) {
  const AppSettings expected = sample_settings();
  // The first case mixes CRLF and spaces around the record, unknown members of every kind, keys in
  // any order, escaped non-ASCII in the path, and a case-variant key that is skipped as unknown.
  // The second case is the array form, in field order.
  const std::string cases[] = {
      // Reordered, padded and extended files still read as the stored values.
      "\r\n\t {\"check_app_update_on_startup\" : true ,\"filename_template\":\"%(title)s [%(id)s]."
      "%(ext)s\",\n\"x\":null,\"y\":[1,{\"z\":[]}],\"default_quality\":\"720p\",\"w\":{},"
      "\"auto_update_ytdlp\":false,\"n\":-1.5e3,\"default_format\":\"mp3\",\"b\":true,"
      "\"download_dir\":\"D:\\\\Video\\\\T\\u1ea3i v\\u1ec1\",\"Download_Dir\":\"other\"}\n\n",
      R"(["D:\\Video\\Tải về","mp3","720p",false,"%(title)s [%(id)s].%(ext)s",true])",
  };
  for (const auto& text : cases) {
    auto settings = settings_from_json(text);
    ASSERT_TRUE(settings) << text << ": " << settings.error();
    EXPECT_EQ(*settings, expected);
  }
}

constexpr const char* kGood =
    R"("default_format":"mp4","default_quality":"best","auto_update_ytdlp":true,)"
    R"("filename_template":"t","check_app_update_on_startup":false)";

TEST(SettingsRecord, FileErrors) {
  const std::string good = std::string("{\"download_dir\":\"d\",") + kGood + "}";
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count bytes. good is the 20 bytes of `{"download_dir":"d",`, then the 132 of kGood,
  // then the closing brace, 153 in all, so the stray x is at column 154. Missing fields are
  // reported in declaration order, download_dir first. The trailing-comma case only checks that
  // reading fails.
  const Case cases[] = {
      {std::string("{\"download_dir\":null,") + kGood + "}",
       "invalid type: null, expected a string at line 1 column 20"},
      {std::string("{") + kGood + "}", "missing field `download_dir` at line 1 column 134"},
      {R"({"default_format":"mp4"})", "missing field `download_dir` at line 1 column 24"},
      {std::string("{\"download_dir\":\"d\",\"download_dir\":\"d\",") + kGood + "}",
       "duplicate field `download_dir` at line 1 column 34"},
      {std::string("{\"download_dir\":5,") + kGood + "}",
       "invalid type: integer `5`, expected a string at line 1 column 17"},
      {std::string("{\"download_dir\":\"d\",") + kGood + ",}", ""},
      {good + "\n{}", "trailing characters at line 2 column 1"},
      {good + "x", "trailing characters at line 1 column 154"},
      {"\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("d")", R"(invalid type: string "d", expected struct AppSettings at line 1 column 3)"},
      {R"(["d","mp4","best",true,"t"])",
       "invalid length 5, expected struct AppSettings with 6 elements at line 1 column 27"},
      {R"(["d","mp4","best",true,"t",false,1])", "trailing characters at line 1 column 34"},
      {R"(["d","mp4","best","yes","t",false])",
       R"(invalid type: string "yes", expected a boolean at line 1 column 23)"},
  };
  for (const auto& c : cases) {
    auto settings = settings_from_json(c.text);
    ASSERT_FALSE(settings) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(settings.error(), c.error) << c.text;
    }
  }
}

TEST(SettingsRecord, FileNestingLimitCountsSkippedMembers) {
  const auto with = [](std::size_t levels) {
    // x is skipped, but its levels still count toward the limit, so 126 levels pass and 127 fail
    // at the 127th bracket, column 132.
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') +
           ",\"download_dir\":\"d\"," + kGood + "}";
  };
  EXPECT_TRUE(settings_from_json(with(126)));
  EXPECT_EQ(settings_from_json(with(127)).error(), "recursion limit exceeded at line 1 column 132");
  EXPECT_FALSE(settings_from_json(with(1'000'000)));
}

TEST(SettingsRecord, ArgumentErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Tree errors carry no position. An array one element too long reports invalid length with fewer
  // elements, and a wrong type on a present field is reported before any missing field.
  const Case cases[] = {
      {R"({"download_dir":"d","default_format":"mp4","default_quality":"best",)"
       R"("auto_update_ytdlp":true,"filename_template":"t"})",
       "missing field `check_app_update_on_startup`"},
      {R"({"download_dir":"d","default_format":"mp4","default_quality":"best",)"
       R"("auto_update_ytdlp":"yes","filename_template":"t","check_app_update_on_startup":false})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"(["d","mp4","best",true,"t",false,"x"])",
       "invalid length 7, expected fewer elements in array"},
      {R"(["d","mp4","best",true,"t"])",
       "invalid length 5, expected struct AppSettings with 6 elements"},
      {R"("settings")", R"(invalid type: string "settings", expected struct AppSettings)"},
      {R"(null)", "invalid type: null, expected struct AppSettings"},
      // Sorted keys: default_format comes before download_dir.
      {R"({"download_dir":1,"default_format":2})", "invalid type: integer `2`, expected a string"},
      {R"({"Download_Dir":"d","default_format":"mp4","default_quality":"best",)"
       R"("auto_update_ytdlp":true,"filename_template":"t","check_app_update_on_startup":false})",
       "missing field `download_dir`"},
      {R"({"filename_template":"t"})", "missing field `download_dir`"},
  };
  for (const auto& c : cases) {
    auto settings = settings_from_value(nlohmann::json::parse(c.json));
    ASSERT_FALSE(settings) << c.json;
    EXPECT_EQ(settings.error(), c.error) << c.json;
  }
}

TEST(SettingsRecord, ArgumentForms) {
  // Empty strings pass for every text field, so the readers check types, not contents.
  const AppSettings expected{.download_dir = "",
                             .default_format = "",
                             .default_quality = "best",
                             .auto_update_ytdlp = true,
                             .filename_template = "",
                             .check_app_update_on_startup = false};
  // Unknown members with nested values are ignored in the tree form as well.
  const char* cases[] = {
      R"({"check_app_update_on_startup":false,"filename_template":"","auto_update_ytdlp":true,)"
      R"("default_quality":"best","default_format":"","download_dir":"","extra":{"a":[1]}})",
      R"(["","","best",true,"",false])",
  };
  for (const char* json : cases) {
    auto settings = settings_from_value(nlohmann::json::parse(json));
    ASSERT_TRUE(settings) << json << ": " << settings.error();
    EXPECT_EQ(*settings, expected);
  }
}

TEST(SettingsRecord, FieldIndex) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"download_dir", 0},
      {"default_format", 1},
      {"default_quality", 2},
      {"auto_update_ytdlp", 3},
      {"filename_template", 4},
      {"check_app_update_on_startup", 5},
      {"Download_Dir", std::nullopt},
      {"download_dir ", std::nullopt},
      {"", std::nullopt},
  };
  // Lookup is exact: a difference in case, a trailing space or an empty key gives no index.
  for (const auto& [key, index] : cases) EXPECT_EQ(settings_field_index(key), index) << key;
}

}  // namespace
}  // namespace vorin
