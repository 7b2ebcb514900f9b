#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// The longest name of one path component that the file system takes, in bytes.
inline constexpr std::size_t kNameMax = 255;
// Room left in every file name for what yt-dlp puts into its temporary names (".f251-drc" before
// the extension, ".part-Frag12345.part" or ".ytdl" after it; ".temp" is shorter).
inline constexpr std::size_t kTemporaryRoom = 32;
// Room counted for the extension: the longest these downloads write ("webm"), and a byte more.
inline constexpr std::size_t kExtensionRoom = 5;

// The most that a fitted template and its options may take, in bytes. A few dozen fields take
// a small part of it; a system passes far more to a program, in one argument as in all.
inline constexpr std::size_t kFittedMax = 96 * 1024;
inline constexpr std::string_view kTemplateTooLong =
    "Mẫu tên file quá dài: hãy rút gọn mẫu trong phần cài đặt.";

// A file-name template as yt-dlp is given it: the template for "-o", and the options that
// prepare the fields it names.
struct FittedTemplate {
  std::string output_template;
  std::vector<std::string> arguments;

  bool operator==(const FittedTemplate&) const = default;
};

// Makes every path component that a download by `filename_template` writes fit kNameMax, the
// file name with room for yt-dlp's temporary names. The texts of the fields are cut, at the end
// and on a whole UTF-8 character; literal text and the extension stay as written, and a name
// that fits is the one yt-dlp writes by `filename_template` itself. Fails with kTemplateTooLong
// when the fitted template and its options would take more than kFittedMax.
std::expected<FittedTemplate, std::string> fit_output_template(std::string_view filename_template);

// One piece of a template as yt-dlp reads it: literal text, or a field such as "%(title)s".
struct TemplatePiece {
  std::string text;  // as written; literal text keeps "%%" for a percent sign
  bool is_field = false;
  std::string key;     // a field's name and its operations, inside the parentheses
  std::string format;  // a field's flags, width, precision and conversion type
};
std::vector<TemplatePiece> template_pieces(std::string_view text);

// A field's key as yt-dlp reads it: "artist,uploader>%Y&yes|no" holds the alternates "artist"
// and "uploader>%Y", the replacement "yes" and the default "no". A key yt-dlp cannot read has
// no alternates.
struct FieldKey {
  std::vector<std::string> alternates;
  std::optional<std::string> replacement;
  std::optional<std::string> fallback;

  bool operator==(const FieldKey&) const = default;
};
FieldKey read_field_key(std::string_view key);

}  // namespace vorin
