#include "services/download/output_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <regex>

namespace vorin {

namespace {

constexpr std::string_view kFieldFlags = "#0-+ ";
// Python's conversion types and yt-dlp's own.
constexpr std::string_view kFieldTypes = "diouxXeEfFgGcrsljhqBUDS";
// Conversions whose width and precision yt-dlp applies after sanitizing the text.
constexpr std::string_view kTextTypes = "srcljhqUS";
// Of those, the ones that read the flags "#" and "+" themselves.
constexpr std::string_view kFlaggedTypes = "ljqUS";
// Counters that yt-dlp pads with zeros when a template names them as a plain "%(name)s".
constexpr std::array<std::string_view, 3> kPaddedCounters = {"autonumber", "playlist_index",
                                                             "playlist_autonumber"};
// A field that no video has.
constexpr std::string_view kMissingField = "vorin_none";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_type(char c) { return kFieldTypes.find(c) != std::string_view::npos; }
bool is_among(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The end of the field format that begins at `at` (flags, width, precision, length, type), or
// npos when no valid one does.
std::size_t format_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_among(text[at], kFieldFlags)) ++at;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at + 1 < text.size() && is_among(text[at], "hlL") && is_type(text[at + 1])) ++at;
  if (at < text.size() && is_type(text[at])) return at + 1;
  return std::string_view::npos;
}

// Bytes that literal text takes in a name: "%%" is one percent sign.
std::size_t written_size(std::string_view literal) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < literal.size(); ++at, ++size)
    if (literal.substr(at).starts_with("%%")) ++at;
  return size;
}

// A field's format taken apart: its flags, its width and precision, its type.
struct FieldFormat {
  std::string flags;
  std::string size;  // width and precision
  char type = 's';
};

FieldFormat field_format(std::string_view format) {
  FieldFormat parts;
  std::size_t at = 0;
  while (at < format.size() && is_among(format[at], kFieldFlags)) parts.flags += format[at++];
  while (at < format.size() && (is_digit(format[at]) || format[at] == '.'))
    parts.size += format[at++];
  parts.type = format.back();
  return parts;
}

// A key as yt-dlp reads it: an alternate (field names, traversal, arithmetic, and a "strftime"
// format after ">"), then further alternates after ",", the replacement after "&", the default
// after "|". A "," that a backslash escapes belongs to the format.
const std::regex& key_regex() {
  static const std::regex regex = [] {
    const std::string number = R"((?:-?\d+))";
    const std::string inner = R"((?:\w+|)" + number + "|" + number + "?(?::" + number + "?){1,2})";
    const std::string member = R"(\w*(?:\.)" + inner + ")*";
    const std::string field =
        R"(\w*(?:\.(?:)" + inner + R"(|\{)" + member + "(?:," + member + R"()*\}))*)";
    return std::regex("^(-?" + field + "(?:[+-](?:" + field + R"(|-?\d+(?:\.\d+)?))*)" +
                      R"((?:>[^\n]*?(?:[^\\\n]|\\(?!,)))?))" +
                      R"((,[^|&)]+)?(?:&([^\n]*?))?(?:\|([^\n]*))?$)");
  }();
  return regex;
}

// One reading of a key: its first alternate and what follows it.
struct KeyHead {
  std::string alternate;
  std::optional<std::size_t> more;  // where the next alternate begins
  std::optional<std::string> replacement;
  std::optional<std::string> fallback;
};

std::optional<KeyHead> read_key_head(std::string_view key) {
  std::match_results<std::string_view::const_iterator> read;
  if (!std::regex_match(key.begin(), key.end(), read, key_regex())) return std::nullopt;
  KeyHead head{read[1].str(), std::nullopt, std::nullopt, std::nullopt};
  if (read[2].matched) head.more = static_cast<std::size_t>(read.position(2)) + 1;
  if (read[3].matched) head.replacement = read[3].str();
  if (read[4].matched) head.fallback = read[4].str();
  return head;
}

bool is_padded_counter(const TemplatePiece& field) {
  return field.format == "s" && std::find(kPaddedCounters.begin(), kPaddedCounters.end(),
                                          field.key) != kPaddedCounters.end();
}

bool is_extension(const TemplatePiece& field) { return field.key == "ext" && field.format == "s"; }

bool names(std::string_view key, std::string_view name) {
  const std::regex word("(^|[^\\w])" + std::string(name) + "($|[^\\w])");
  return std::regex_search(key.begin(), key.end(), word);
}

// yt-dlp writes the duration into a name with "-" between its parts, into other texts with ":".
const std::regex& duration_root() {
  static const std::regex regex(R"(^(-?)duration_string(?!\w))");
  return regex;
}

struct Steps {
  std::vector<std::string>& arguments;

  // A step that matches `regex` against what `from` gives and sets the fields its named groups
  // catch. Every step matches something, so that yt-dlp reports none as failed.
  void parse(std::string_view from, std::string_view regex) {
    std::string escaped;
    // The first bare colon of the option ends its template.
    for (char c : from) {
      if (c == ':') escaped += '\\';
      escaped += c;
    }
    arguments.push_back("--parse-metadata");
    arguments.push_back(fmt::format("video:{}:{}", escaped, regex));
  }
};

// The steps that leave in "vorin_text_{n}" the text that yt-dlp writes for `field` into a name.
// yt-dlp takes an empty text there for a missing one, where a parse step takes it as it is: so
// each alternate is first tested for a text, and only one with a text gives the value.
void field_text_steps(const TemplatePiece& field, std::size_t n, Steps& steps) {
  const FieldKey key = read_field_key(field.key);
  const FieldFormat format = field_format(field.format);
  const bool text = is_among(format.type, kTextTypes);
  std::string conversion = field.format;
  if (text) {
    conversion.clear();
    if (is_among(format.type, kFlaggedTypes))
      for (char c : format.flags)
        if (c == '#' || c == '+') conversion += c;
    conversion += format.type;
  }
  const std::string fallback = key.fallback ? "|" + *key.fallback : "";
  // Written out even when it is yt-dlp's own "NA", so that no counter is padded but by a template
  // that names it plainly.
  const std::string tail =
      (key.replacement ? "&" + *key.replacement : "") + (key.fallback ? fallback : "|NA");

  std::vector<std::string> values;
  std::string earlier;
  for (std::size_t i = 0; i < key.alternates.size(); ++i) {
    const std::string alternate =
        std::regex_replace(key.alternates[i], duration_root(), "$1vorin_duration_string");
    const std::string has = fmt::format("vorin_has_{}_{}", n, i + 1);
    const std::string skip = fmt::format("vorin_skip_{}_{}", n, i + 1);
    const std::string value = fmt::format("vorin_value_{}_{}", n, i + 1);
    steps.parse("%(" + alternate + "|)s", "^(?:(?P<" + has + R"(>[\s\S])|(?P<)" + skip + ">))");
    // Only the alternate that yt-dlp takes is converted: some conversions fail on values that are
    // no text. An earlier alternate with a text, or this one's lack of one, stands in for it.
    const std::string written = is_padded_counter(field) ? field.text
                                                         : "%(" + earlier + skip + "," + alternate +
                                                               tail + ")" + conversion;
    earlier += has + ",";
    steps.parse("%(" + has + "&y|n)s" + written, "^(?:y(?P<" + value + R"(>[\s\S]*))?)");
    values.push_back(value);
  }
  const std::string value = fmt::format("vorin_value_{}_{}", n, key.alternates.size() + 1);
  steps.parse(fmt::format("%({}{}){}", kMissingField, fallback, conversion),
              "^(?P<" + value + R"(>[\s\S]*))");
  values.push_back(value);

  // Sanitized as a name sanitizes a field; "#" would ask for restricted names.
  std::string sanitizing = "S";
  if (text) {
    std::string flags = format.flags;
    std::erase(flags, '#');
    sanitizing = flags + format.size + "S";
  }
  std::string chosen;
  for (const std::string& v : values) chosen += (chosen.empty() ? "" : ",") + v;
  steps.parse("%(" + chosen + ")" + sanitizing, fmt::format(R"(^(?P<vorin_text_{}>[\s\S]*))", n));
}

// `pattern` once for each field number, in place of "{0}", joined by `separator`.
std::string each_field(const std::vector<std::size_t>& numbers, std::string_view pattern,
                       std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += separator;
    out += fmt::format(fmt::runtime(pattern), numbers[i]);
  }
  return out;
}

// The steps that cut the texts of the fields `numbers` of component `k` to `room` bytes, leaving
// each field's text in "vorin_keep_{n}" when they fit as they are, else its cut in
// "vorin_cut_{n}". A text holds no "/" once sanitized, so "/" joins and splits them. The cut:
// 1. each text's head, at most an equal share of the room, and the rest;
// 2. the heads, then the rests, joined;
// 3. that cut to the room and split again: every head stays, and what shorter fields leave
//    goes to the rests in the fields' order;
// 4. each head joined to its rest.
void fitting_steps(const std::vector<std::size_t>& numbers, std::size_t k, std::size_t room,
                   Steps& steps) {
  const std::size_t count = numbers.size();
  const std::string share = std::to_string(room / count);
  const std::string all = fmt::format("vorin_all_{}", k);
  const std::string fits = fmt::format("vorin_fits_{}", k);
  const std::string part = fmt::format("vorin_part_{}", k);
  auto heads_then_rests = [&](std::string_view head, std::string_view rest,
                              std::string_view separator) {
    return each_field(numbers, head, separator) + std::string(separator) +
           each_field(numbers, rest, separator);
  };
  const std::string texts = each_field(numbers, "%(vorin_text_{0})s", "/");

  steps.parse(each_field(numbers, "%(vorin_text_{0})s", ""), "^(?P<" + all + R"(>[\s\S]*))");
  steps.parse(fmt::format("%({0}).{1}B/%({0})s", all, room),
              fmt::format("^(?:(?P<{0}>)(?P<{0}_at>[^/]*)/(?P={0}_at)$)?", fits));
  steps.parse(fmt::format("%({}&y|n)s", fits) + texts,
              "^(?:y" + each_field(numbers, "(?P<vorin_keep_{0}>[^/]*)", "/") + "$)?");

  steps.parse(each_field(numbers, "%(vorin_text_{0})." + share + "B", "/") + "/" + texts,
              "^" + each_field(numbers, "(?P<vorin_head_{0}>[^/]*)", "/") + "/" +
                  each_field(numbers, "(?P=vorin_head_{0})(?P<vorin_rest_{0}>[^/]*)", "/") + "$");
  steps.parse(heads_then_rests("%(vorin_head_{0})s", "%(vorin_rest_{0})s", "/"),
              "^(?P<" + part + R"(>[\s\S]*))");
  // Cut with a byte for each separator that can stay: the heads always do.
  steps.parse(
      fmt::format("%({}).{}B", part, room + count),
      "^" + heads_then_rests("(?P<vorin_head_{0}>[^/]*)", "(?P<vorin_rest_{0}>[^/]*)", "/?"));
  steps.parse(each_field(numbers, "%(vorin_head_{0})s%(vorin_rest_{0})s", "/"),
              "^" + each_field(numbers, "(?P<vorin_cut_{0}>[^/]*)", "/") + "$");
}

// The duration with "-" between its parts, as a name holds it, in "vorin_duration_string".
void duration_steps(Steps& steps) {
  steps.parse("%(duration_string|)s",
              R"(^(?:(?P<vorin_duration_1>-?\d+)(?::(?P<vorin_duration_2>\d+))?)"
              R"((?::(?P<vorin_duration_3>\d+))?$)?)");
  steps.parse(
      "%(vorin_duration_1|)s%(vorin_duration_2&-|)s%(vorin_duration_2|)s"
      "%(vorin_duration_3&-|)s%(vorin_duration_3|)s",
      R"(^(?P<vorin_duration_string>[\s\S]+)?)");
}

TemplatePiece literal_piece(std::string_view text) { return {std::string(text), false, {}, {}}; }

// The pieces of each path component: literal text is split at its "/"; a field's value holds
// none once sanitized.
std::vector<std::vector<TemplatePiece>> path_components(std::vector<TemplatePiece> pieces) {
  std::vector<std::vector<TemplatePiece>> components(1);
  for (TemplatePiece& piece : pieces) {
    if (piece.is_field) {
      components.back().push_back(std::move(piece));
      continue;
    }
    std::string_view text = piece.text;
    for (std::size_t slash; (slash = text.find('/')) != std::string_view::npos;) {
      if (slash > 0) components.back().push_back(literal_piece(text.substr(0, slash)));
      components.emplace_back();
      text.remove_prefix(slash + 1);
    }
    if (!text.empty()) components.back().push_back(literal_piece(text));
  }
  return components;
}

}  // namespace

std::vector<TemplatePiece> template_pieces(std::string_view text) {
  std::vector<TemplatePiece> pieces;
  auto literal = [&]() -> std::string& {
    if (pieces.empty() || pieces.back().is_field) pieces.emplace_back();
    return pieces.back().text;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::string_view rest = text.substr(at);
    if (rest.starts_with("%%")) {
      literal() += "%%";
      at += 2;
      continue;
    }
    if (rest.starts_with("%(")) {
      std::size_t close = rest.find(')');
      std::size_t end = close == std::string_view::npos ? close : format_end(rest, close + 1);
      if (end != std::string_view::npos) {
        pieces.push_back({std::string(rest.substr(0, end)), true,
                          std::string(rest.substr(2, close - 2)),
                          std::string(rest.substr(close + 1, end - close - 1))});
        at += end;
        continue;
      }
    }
    literal() += text[at++];
  }
  return pieces;
}

FieldKey read_field_key(std::string_view key) {
  FieldKey read;
  for (std::optional<KeyHead> head = read_key_head(key); head;) {
    read.alternates.push_back(head->alternate);
    read.replacement = head->replacement;
    if (head->fallback) read.fallback = head->fallback;
    if (!head->more) break;
    key.remove_prefix(*head->more);
    head = read_key_head(key);
  }
  return read;
}

FittedTemplate fit_output_template(std::string_view filename_template) {
  const auto components = path_components(template_pieces(filename_template));
  FittedTemplate fitted;
  std::vector<std::string> field_arguments;
  Steps steps{field_arguments};
  std::size_t number = 0;
  bool counted = false;
  bool timed = false;
  for (std::size_t k = 0; k < components.size(); ++k) {
    if (k > 0) fitted.output_template += '/';
    // yt-dlp's temporary names differ from the final one only in the file's own name.
    std::size_t used = k + 1 == components.size() ? kTemporaryRoom : 0;
    std::vector<std::size_t> numbers;
    for (const TemplatePiece& piece : components[k]) {
      if (!piece.is_field || is_extension(piece)) {
        used += piece.is_field ? kExtensionRoom : written_size(piece.text);
        fitted.output_template += piece.text;
        continue;
      }
      numbers.push_back(++number);
      field_text_steps(piece, number, steps);
      fitted.output_template += fmt::format("%(vorin_keep_{0},vorin_cut_{0}|)s", number);
      counted = counted || names(piece.key, "autonumber");
      for (const std::string& alternate : read_field_key(piece.key).alternates)
        timed = timed || std::regex_search(alternate, duration_root());
    }
    if (!numbers.empty())
      fitting_steps(numbers, k + 1, used < kNameMax ? kNameMax - used : 0, steps);
  }
  if (number == 0) return {std::string(filename_template), {}};

  // The parse steps run before yt-dlp counts the download that it names.
  if (counted) fitted.arguments = {"--autonumber-start", "2"};
  if (timed) {
    Steps duration{fitted.arguments};
    duration_steps(duration);
  }
  fitted.arguments.insert(fitted.arguments.end(), field_arguments.begin(), field_arguments.end());
  return fitted;
}

}  // namespace vorin
