// Build-time generator of the application context's data:
//
//   context_gen config DOCUMENT VERSION OUT_CPP OUT_HPP --endpoint=URL --pubkey=KEY [OUT_TEXT]
//       fills the update endpoint and key (either may be empty) into the configuration document
//       and writes its text and the run-time record as construction code (OUT_HPP: the two
//       configured values; OUT_TEXT: the filled document as plain text)
//   context_gen icon ICON_ICO OUT_CPP [OUT_RGBA]
//       decodes the first image of a Windows icon (PNG or BMP) to straight RGBA
//   context_gen webfiles DIST_DIR SCRIPT OUT_CPP
//       compresses every file below DIST_DIR with Brotli (quality 11, 22-bit window) and hashes
//       the text of SCRIPT (the one script the shell injects) as "'sha256-...'"
//
// Runs only while building; the program never reads these inputs.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot read {}", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes only when the content changed, so that unchanged outputs do not rebuild their users.
void write_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (read_file(path) == text) return;
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error(fmt::format("cannot write {}", path.string()));
}

// A C++ string literal, split into lines; octal escapes never swallow a following digit.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 76) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      out += fmt::format("\\{:03o}", c);
      column += 4;
    }
  }
  out += '"';
  return out;
}

std::string string_expr(std::string_view text) {
  return fmt::format("std::string({}, {})", literal(text), text.size());
}

// ---- configuration ----

std::string double_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Statements that build `var` (a nlohmann::json) from `value` without parsing any text.
void emit_json(std::string& out, const std::string& var, const ordered_json& value,
               const std::string& indent) {
  switch (value.type()) {
    case ordered_json::value_t::object:
      out += fmt::format("{}{} = nlohmann::json::object();\n", indent, var);
      for (const auto& [key, member] : value.items()) {
        std::string child = var + "_";
        out += fmt::format("{}{{\n{}  nlohmann::json {};\n", indent, indent, child);
        emit_json(out, child, member, indent + "  ");
        out += fmt::format("{}  {}[{}] = std::move({});\n{}}}\n", indent, var, string_expr(key),
                           child, indent);
      }
      break;
    case ordered_json::value_t::array:
      out += fmt::format("{}{} = nlohmann::json::array();\n", indent, var);
      for (const auto& element : value) {
        std::string child = var + "_";
        out += fmt::format("{}{{\n{}  nlohmann::json {};\n", indent, indent, child);
        emit_json(out, child, element, indent + "  ");
        out += fmt::format("{}  {}.push_back(std::move({}));\n{}}}\n", indent, var, child, indent);
      }
      break;
    case ordered_json::value_t::string:
      out += fmt::format("{}{} = {};\n", indent, var, string_expr(value.get<std::string>()));
      break;
    case ordered_json::value_t::boolean:
      out += fmt::format("{}{} = {};\n", indent, var, value.get<bool>() ? "true" : "false");
      break;
    case ordered_json::value_t::number_integer:
      out += fmt::format("{}{} = std::int64_t{{{}}};\n", indent, var, value.get<std::int64_t>());
      break;
    case ordered_json::value_t::number_unsigned:
      out += fmt::format("{}{} = std::uint64_t{{{}}};\n", indent, var, value.get<std::uint64_t>());
      break;
    case ordered_json::value_t::number_float:
      out += fmt::format("{}{} = {};\n", indent, var, double_text(value.get<double>()));
      break;
    default:
      out += fmt::format("{}{} = nullptr;\n", indent, var);
      break;
  }
}

enum class Kind { text, number, flag, opt_text, opt_number, opt_flag };

struct WindowField {
  std::string_view key;    // member of the document
  std::string_view field;  // member of WindowConfig
  Kind kind;
};

constexpr WindowField kWindowFields[] = {
    {"label", "label", Kind::text},
    {"url", "url", Kind::text},
    {"title", "title", Kind::text},
    {"width", "width", Kind::number},
    {"height", "height", Kind::number},
    {"minWidth", "min_width", Kind::opt_number},
    {"minHeight", "min_height", Kind::opt_number},
    {"maxWidth", "max_width", Kind::opt_number},
    {"maxHeight", "max_height", Kind::opt_number},
    {"x", "x", Kind::opt_number},
    {"y", "y", Kind::opt_number},
    {"center", "center", Kind::flag},
    {"create", "create", Kind::flag},
    {"visible", "visible", Kind::flag},
    {"focus", "focus", Kind::flag},
    {"focusable", "focusable", Kind::flag},
    {"resizable", "resizable", Kind::flag},
    {"maximizable", "maximizable", Kind::flag},
    {"minimizable", "minimizable", Kind::flag},
    {"closable", "closable", Kind::flag},
    {"fullscreen", "fullscreen", Kind::flag},
    {"maximized", "maximized", Kind::flag},
    {"decorations", "decorations", Kind::flag},
    {"shadow", "shadow", Kind::flag},
    {"transparent", "transparent", Kind::flag},
    {"backgroundColor", "background_color", Kind::opt_text},
    {"alwaysOnTop", "always_on_top", Kind::flag},
    {"alwaysOnBottom", "always_on_bottom", Kind::flag},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", Kind::flag},
    {"skipTaskbar", "skip_taskbar", Kind::flag},
    {"contentProtected", "content_protected", Kind::flag},
    {"theme", "theme", Kind::opt_text},
    {"dragDropEnabled", "drag_drop_enabled", Kind::flag},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", Kind::flag},
    {"incognito", "incognito", Kind::flag},
    {"dataDirectory", "data_directory", Kind::opt_text},
    {"useHttpsScheme", "use_https_scheme", Kind::flag},
    {"devtools", "devtools", Kind::opt_flag},
    {"userAgent", "user_agent", Kind::opt_text},
    {"additionalBrowserArgs", "additional_browser_args", Kind::opt_text},
    {"proxyUrl", "proxy_url", Kind::opt_text},
    {"parent", "parent", Kind::opt_text},
    {"windowClassname", "window_classname", Kind::opt_text},
    {"backgroundThrottling", "background_throttling", Kind::opt_flag},
    {"generalAutofillEnabled", "general_autofill_enabled", Kind::flag},
};

std::string window_value(const WindowField& f, const ordered_json& v) {
  auto fail = [&]() -> std::string {
    throw std::runtime_error(fmt::format("window member \"{}\" has the wrong kind", f.key));
  };
  bool optional =
      f.kind == Kind::opt_text || f.kind == Kind::opt_number || f.kind == Kind::opt_flag;
  if (v.is_null()) return optional ? "std::nullopt" : fail();
  switch (f.kind) {
    case Kind::text:
    case Kind::opt_text:
      return v.is_string() ? string_expr(v.get<std::string>()) : fail();
    case Kind::number:
    case Kind::opt_number:
      return v.is_number() ? double_text(v.get<double>()) : fail();
    case Kind::flag:
    case Kind::opt_flag:
      return v.is_boolean() ? (v.get<bool>() ? "true" : "false") : fail();
  }
  return fail();
}

const ordered_json& member(const ordered_json& object, std::string_view path,
                           std::string_view key) {
  if (!object.is_object() || !object.contains(key)) {
    throw std::runtime_error(fmt::format("the document has no \"{}\" in {}", key, path));
  }
  return object.at(std::string(key));
}

void expect_members(const ordered_json& object, std::string_view path,
                    std::initializer_list<std::string_view> names) {
  std::vector<std::string> have;
  for (const auto& [key, value] : object.items()) have.push_back(key);
  if (!std::equal(have.begin(), have.end(), names.begin(), names.end())) {
    throw std::runtime_error(
        fmt::format("{} must hold exactly {} in this order", path, fmt::join(names, ", ")));
  }
}

int generate_config(const fs::path& document, const std::string& endpoint,
                    const std::string& pubkey, const std::string& project_version,
                    const fs::path& out_cpp, const fs::path& out_hpp, const fs::path* out_text) {
  const std::string source = read_file(document);
  ordered_json doc = ordered_json::parse(source);
  // The document's layout is the one the program carries; keep the file in that layout.
  if (doc.dump(2) + "\n" != source) {
    throw std::runtime_error(fmt::format(
        "{} is not laid out as written back (two-space indent, a line feed after the last line)",
        document.string()));
  }
  expect_members(
      doc, "the document",
      {"$schema", "productName", "version", "identifier", "build", "app", "bundle", "plugins"});
  if (doc["version"] != project_version) {
    throw std::runtime_error(fmt::format("the document's version {} differs from the project's {}",
                                         doc["version"].dump(), project_version));
  }
  const ordered_json& build = doc["build"];
  expect_members(build, "build",
                 {"beforeDevCommand", "devUrl", "beforeBuildCommand", "frontendDist"});
  const ordered_json& app = doc["app"];
  expect_members(app, "app", {"windows", "security"});
  expect_members(app["security"], "app.security", {"csp"});
  expect_members(doc["plugins"], "plugins", {"updater"});
  ordered_json& updater = doc["plugins"]["updater"];
  expect_members(updater, "plugins.updater", {"active", "endpoints", "pubkey"});

  // Both copies get the endpoint and key from the same build setting.
  updater["endpoints"] = endpoint.empty() ? ordered_json::array() : ordered_json::array({endpoint});
  updater["pubkey"] = pubkey;
  const std::string text = doc.dump(2) + "\n";

  std::string code;
  code += "// Generated from the configuration document; do not edit.\n";
  code += "#include <cstdint>\n#include <optional>\n#include <stdexcept>\n#include <string>\n\n";
  code += "#include \"context/generated.hpp\"\n\nnamespace vorin::generated {\n\n";
  code += fmt::format("namespace {{\nconstexpr char kConfigText[] =\n    {};\n}}  // namespace\n\n",
                      literal(text));
  code +=
      "std::string_view app_config_text() { return {kConfigText, sizeof kConfigText - 1}; }\n\n";
  code += "AppConfig app_config() {\n  AppConfig config;\n";
  code += fmt::format("  config.product_name = {};\n",
                      string_expr(member(doc, "the document", "productName").get<std::string>()));
  code += fmt::format("  config.version = {};\n", string_expr(doc["version"].get<std::string>()));
  code += fmt::format("  config.identifier = {};\n",
                      string_expr(member(doc, "the document", "identifier").get<std::string>()));
  for (const auto& window : member(app, "app", "windows")) {
    code += "  {\n    WindowConfig window;\n";
    for (const auto& [key, value] : window.items()) {
      auto field = std::find_if(std::begin(kWindowFields), std::end(kWindowFields),
                                [&](const WindowField& f) { return f.key == key; });
      if (field == std::end(kWindowFields)) {
        throw std::runtime_error(fmt::format("unknown window member \"{}\"", key));
      }
      code += fmt::format("    window.{} = {};\n", field->field, window_value(*field, value));
    }
    code += "    config.app.windows.push_back(std::move(window));\n  }\n";
  }
  const ordered_json& csp = app["security"]["csp"];
  if (csp.is_string()) {
    code += fmt::format("  config.app.security.csp = {};\n", string_expr(csp.get<std::string>()));
  } else if (!csp.is_null()) {
    throw std::runtime_error("app.security.csp must be a text or null");
  }
  code += fmt::format(
      "  auto dev_url = parse_absolute_url({});\n"
      "  if (!dev_url) throw std::logic_error(\"development address: \" + dev_url.error());\n"
      "  config.build.dev_url = *dev_url;\n",
      literal(build["devUrl"].get<std::string>()));
  code += fmt::format("  config.build.frontend_dist = {};\n",
                      string_expr(build["frontendDist"].get<std::string>()));
  for (const auto& icon : member(member(doc, "the document", "bundle"), "bundle", "icon")) {
    code +=
        fmt::format("  config.bundle.icon.push_back({});\n", string_expr(icon.get<std::string>()));
  }
  for (const auto& [name, value] : doc["plugins"].items()) {
    code += "  {\n    nlohmann::json plugin;\n";
    emit_json(code, "plugin", value, "    ");
    code += fmt::format("    config.plugins.emplace({}, std::move(plugin));\n  }}\n",
                        string_expr(name));
  }
  code += "  return config;\n}\n\n}  // namespace vorin::generated\n";

  std::string values;
  values += "// Generated: the update settings this build was configured with.\n#pragma once\n\n";
  values += "#include <string_view>\n\nnamespace vorin::generated {\n\n";
  values += fmt::format("inline constexpr std::string_view kConfiguredUpdateEndpoint = {};\n",
                        literal(endpoint));
  values += fmt::format("inline constexpr std::string_view kConfiguredUpdatePubkey = {};\n",
                        literal(pubkey));
  values += "\n}  // namespace vorin::generated\n";

  write_file(out_cpp, code);
  write_file(out_hpp, values);
  if (out_text != nullptr) write_file(*out_text, text);
  return 0;
}

// ---- icon ----

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("the icon file is cut short");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

Rgba decode_png(std::string_view data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    throw std::runtime_error(fmt::format("PNG: {}", image.message));
  }
  // 8-bit sRGB output is straight (not premultiplied) RGBA.
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(fmt::format("PNG: {}", image.message));
  }
  return out;
}

// A device-independent bitmap as icons store it: height doubled, colour rows then the
// 1-bit transparency mask, both bottom-up, rows padded to four bytes.
Rgba decode_dib(const std::string& b, std::size_t at, std::size_t size) {
  const std::uint32_t header = le(b, at, 4);
  const auto width = static_cast<std::int32_t>(le(b, at + 4, 4));
  const auto height2 = static_cast<std::int32_t>(le(b, at + 8, 4));
  const std::uint32_t bits = le(b, at + 14, 2);
  const std::uint32_t compression = le(b, at + 16, 4);
  std::uint32_t colours = le(b, at + 32, 4);
  if (header < 40 || width <= 0 || height2 <= 0 || compression != 0) {
    throw std::runtime_error("BMP: only uncompressed bottom-up bitmaps are supported");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    throw std::runtime_error(fmt::format("BMP: {} bits a pixel is not supported", bits));
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height2) / 2;
  if (bits <= 8 && colours == 0) colours = 1u << bits;
  const std::size_t palette = at + header;
  const std::size_t xor_at = palette + (bits <= 8 ? 4 * colours : 0);
  const std::size_t xor_stride = ((w * bits + 31) / 32) * 4;
  const std::size_t and_at = xor_at + xor_stride * h;
  const std::size_t and_stride = ((w + 31) / 32) * 4;
  if (and_at + and_stride * h > at + size) throw std::runtime_error("BMP: the image is cut short");

  Rgba out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t row = xor_at + xor_stride * (h - 1 - y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      std::size_t bgr;
      if (bits == 32 || bits == 24) {
        bgr = row + static_cast<std::size_t>(x) * (bits / 8);
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const auto byte = static_cast<unsigned char>(b[row + bit / 8]);
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= colours) throw std::runtime_error("BMP: a pixel names no palette entry");
        bgr = palette + 4 * index;
      }
      p[0] = static_cast<std::uint8_t>(b[bgr + 2]);
      p[1] = static_cast<std::uint8_t>(b[bgr + 1]);
      p[2] = static_cast<std::uint8_t>(b[bgr]);
      p[3] = bits == 32 ? static_cast<std::uint8_t>(b[bgr + 3]) : 255;
      any_alpha = any_alpha || (bits == 32 && p[3] != 0);
    }
  }
  // Without an alpha channel (or with one left all zero) the mask says what is transparent.
  if (!any_alpha) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::size_t row = and_at + and_stride * (h - 1 - y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool clear = (static_cast<unsigned char>(b[row + x / 8]) >> (7 - x % 8)) & 1;
        out.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return out;
}

int generate_icon(const fs::path& ico, const fs::path& out_cpp, const fs::path* out_rgba) {
  const std::string b = read_file(ico);
  if (le(b, 0, 2) != 0 || le(b, 2, 2) != 1 || le(b, 4, 2) == 0) {
    throw std::runtime_error(fmt::format("{} is not a Windows icon", ico.string()));
  }
  const std::uint32_t size = le(b, 6 + 8, 4);
  const std::uint32_t offset = le(b, 6 + 12, 4);
  if (offset > b.size() || size > b.size() - offset) {
    throw std::runtime_error("the icon's first image lies outside the file");
  }
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  const std::string_view data(b.data() + offset, size);
  Rgba image = data.starts_with(kPngSignature) ? decode_png(data) : decode_dib(b, offset, size);

  const std::string_view pixels(reinterpret_cast<const char*>(image.pixels.data()),
                                image.pixels.size());
  std::string code;
  code += "// Generated from the first image of the program's Windows icon; do not edit.\n";
  code += "#include \"context/generated.hpp\"\n\nnamespace vorin::generated {\n\n";
  code +=
      fmt::format("namespace {{\nconstexpr std::uint8_t kIcon[] =\n    {};\n}}  // namespace\n\n",
                  literal(pixels));
  code += fmt::format(
      "RgbaImage default_window_icon() {{\n"
      "  return RgbaImage{{{{kIcon, sizeof kIcon - 1}}, {}, {}}};\n}}\n\n"
      "}}  // namespace vorin::generated\n",
      image.width, image.height);
  write_file(out_cpp, code);
  if (out_rgba != nullptr) write_file(*out_rgba, pixels);
  return 0;
}

// ---- web files ----

std::string script_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", base64);
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

int generate_webfiles(const fs::path& dist, const fs::path& script, const fs::path& out_cpp) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
  }
  std::sort(files.begin(), files.end());

  std::string code;
  code += "// Generated from the web build's files; do not edit.\n";
  code += "#include \"context/generated.hpp\"\n\nnamespace vorin::generated {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string plain = read_file(files[i].second);
    const std::string stored = compress(plain);
    code +=
        fmt::format("// {}: {} bytes, {} stored\nconstexpr std::uint8_t kFile{}[] =\n    {};\n\n",
                    files[i].first, plain.size(), stored.size(), i, literal(stored));
  }
  if (!files.empty()) {
    code += "constexpr WebFileEntry kTable[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      code += fmt::format("    {{{}, {{kFile{}, sizeof kFile{} - 1}}}},\n", literal(files[i].first),
                          i, i);
    }
    code += "};\n\n";
  }
  code += "}  // namespace\n\n";
  code += files.empty() ? "std::span<const WebFileEntry> web_file_table() { return {}; }\n\n"
                        : "std::span<const WebFileEntry> web_file_table() { return kTable; }\n\n";
  code += fmt::format("std::string_view web_script_hash() {{ return {}; }}\n\n",
                      literal(script_hash(read_file(script))));
  code += "}  // namespace vorin::generated\n";
  write_file(out_cpp, code);
  return 0;
}

int usage() {
  std::cerr
      << "usage: context_gen config DOCUMENT VERSION OUT_CPP OUT_HPP --endpoint=URL --pubkey=KEY "
         "[OUT_TEXT]\n"
         "       context_gen icon ICON_ICO OUT_CPP [OUT_RGBA]\n"
         "       context_gen webfiles DIST_DIR SCRIPT OUT_CPP\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // The two settings travel as "--name=value" so that an empty value is still an argument.
    if ((args.size() == 7 || args.size() == 8) && args[0] == "config" &&
        args[5].starts_with("--endpoint=") && args[6].starts_with("--pubkey=")) {
      const fs::path text = args.size() == 8 ? fs::path(args[7]) : fs::path();
      return generate_config(args[1], args[5].substr(11), args[6].substr(9), args[2], args[3],
                             args[4], args.size() == 8 ? &text : nullptr);
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "icon") {
      const fs::path rgba = args.size() == 4 ? fs::path(args[3]) : fs::path();
      return generate_icon(args[1], args[2], args.size() == 4 ? &rgba : nullptr);
    }
    if (args.size() == 4 && args[0] == "webfiles") {
      return generate_webfiles(args[1], args[2], args[3]);
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "context_gen: " << e.what() << "\n";
    return 1;
  }
}
