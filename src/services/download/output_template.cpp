#include "services/download/output_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vorin {

namespace {

constexpr std::string_view kFieldFlags = "#0-+ ";
// Python's conversion types and yt-dlp's own.
constexpr std::string_view kFieldTypes = "diouxXeEfFgGcrsljhqBUDS";
// Conversions whose width and precision yt-dlp applies after sanitizing the text.
constexpr std::string_view kTextTypes = "srcljhqUS";
// Of those, the ones that read the flags "#" and "+" themselves.
constexpr std::string_view kFlaggedTypes = "ljqUS";
// Conversions that take only a whole number.
constexpr std::string_view kIntegralTypes = "xXo";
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

bool is_word(char c) {
  return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool all_words(std::string_view text) { return std::all_of(text.begin(), text.end(), is_word); }

// Past the whole number ("12", "-12") that begins at `at`, or `at` when none does.
std::size_t skip_number(std::string_view text, std::size_t at) {
  std::size_t digits = at < text.size() && text[at] == '-' ? at + 1 : at;
  std::size_t end = digits;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end > digits ? end : at;
}

// One step of a traversal: a name, an index, or a slice of up to three numbers ("1:-2:3").
bool is_step(std::string_view text) {
  if (!text.empty() && all_words(text)) return true;
  std::size_t at = skip_number(text, 0);
  if (at > 0 && at == text.size()) return true;
  int colons = 0;
  for (; colons < 2 && at < text.size() && text[at] == ':'; ++colons)
    at = skip_number(text, at + 1);
  return colons > 0 && at == text.size();
}

// One member of a brace list: a name and its steps ("a.0.b").
bool is_member(std::string_view text) {
  std::size_t dot = text.find('.');
  if (!all_words(text.substr(0, dot))) return false;
  while (dot != std::string_view::npos) {
    std::size_t next = text.find('.', dot + 1);
    std::size_t end = next == std::string_view::npos ? text.size() : next;
    if (!is_step(text.substr(dot + 1, end - dot - 1))) return false;
    dot = next;
  }
  return true;
}

// Whether `text` is a field as yt-dlp names one, with its traversal and arithmetic
// ("-a.b.{c,d.0}+e-1.5"). Read from the end, one position at a time: `rest[i]` tells whether
// what begins at i can end a field and its terms. A "-" may end a step or begin a term, so
// both readings are kept; every table lives on the heap, whatever the key's length.
bool is_field_expression(std::string_view text) {
  const std::size_t n = text.size();
  std::vector<std::size_t> words_end(n + 1, n);
  for (std::size_t i = n; i-- > 0;) words_end[i] = is_word(text[i]) ? words_end[i + 1] : i;
  std::vector<char> rest(n + 1, 0);
  rest[n] = 1;
  // A step that begins at `at`, after a ".", followed by what `rest` allows.
  auto step_then_rest = [&](std::size_t at) -> bool {
    if (at < n && text[at] == '{') {
      std::size_t close = text.find_first_of("{}", at + 1);
      if (close == std::string_view::npos || text[close] != '}') return false;
      for (std::size_t begin = at + 1;;) {
        std::size_t comma = std::min(text.find(',', begin), close);
        if (!is_member(text.substr(begin, comma - begin))) return false;
        if (comma == close) break;
        begin = comma + 1;
      }
      return rest[close + 1] != 0;
    }
    std::size_t end = at;
    while (end < n && (is_word(text[end]) || text[end] == ':' || text[end] == '-')) ++end;
    // No step holds more than three "-"; the step ends before a "-" or where the run does.
    int dashes = 0;
    for (std::size_t j = at + 1; j <= end && dashes <= 3; ++j) {
      if (text[j - 1] == '-') ++dashes;
      if ((j == end || text[j] == '-') && rest[j] && is_step(text.substr(at, j - at))) return true;
    }
    return false;
  };
  for (std::size_t i = n; i-- > 0;) {
    if (text[i] == '+' || text[i] == '-')
      rest[i] = rest[words_end[i + 1]];
    else if (text[i] == '.')
      rest[i] = step_then_rest(i + 1);
  }
  return rest[words_end[0]] != 0;
}

// A part of a key, by its place in the key.
struct KeySpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One reading of a key from `begin`: its first alternate and what follows it.
struct KeyHead {
  KeySpan alternate;
  std::optional<std::size_t> more;  // where the next alternate begins
  std::optional<KeySpan> replacement;
  std::optional<KeySpan> fallback;
};

// A key as yt-dlp reads it: an alternate (a field, its traversal and arithmetic, and a
// "strftime" format after ">"), then further alternates after ",", the replacement after "&",
// the default after "|". A "," that a backslash escapes belongs to the format. Read by plain
// scans over tables made once, so that neither the stack nor the time grows faster than the
// key.
class KeyReader {
 public:
  explicit KeyReader(std::string_view key)
      : key_(key), stop_(key.size() + 1, key.size()), bar_(key.size() + 1, key.size()) {
    for (std::size_t i = key.size(); i-- > 0;) {
      stop_[i] = is_among(key[i], "|&)") ? i : stop_[i + 1];
      bar_[i] = key[i] == '|' ? i : bar_[i + 1];
    }
    last_newline_ = key.rfind('\n');
  }

  std::string text(KeySpan span) const {
    return std::string(key_.substr(span.begin, span.end - span.begin));
  }

  std::optional<KeyHead> head(std::size_t begin) const {
    const std::size_t n = key_.size();
    // The field runs to the first sign that ends it; a "," inside braces belongs to it.
    std::size_t end = begin;
    for (bool braced = false; end < n; ++end) {
      const char c = key_[end];
      if (c == '{' || c == '}') braced = c == '{';
      if (c == '>' || c == '&' || c == '|' || (c == ',' && !braced)) break;
    }
    if (!is_field_expression(key_.substr(begin, end - begin))) return std::nullopt;
    if (end == n || key_[end] != '>') return after(begin, end);
    // The shortest format, of one character at least, after which the key can be read on.
    for (std::size_t at = end + 2; at <= n; ++at) {
      if (key_[at - 1] == '\n') return std::nullopt;
      if (key_[at - 1] == '\\' && at < n && key_[at] == ',') continue;
      if (auto read = after(begin, at)) return read;
    }
    return std::nullopt;
  }

 private:
  // The head whose alternate ends at `at`, when what follows reads as the rest of a key.
  std::optional<KeyHead> after(std::size_t begin, std::size_t at) const {
    const std::size_t n = key_.size();
    KeyHead head{{begin, at}, std::nullopt, std::nullopt, std::nullopt};
    std::size_t tail = at;
    if (at < n && key_[at] == ',') {
      tail = stop_[at + 1];
      if (tail == at + 1) return std::nullopt;
      head.more = at + 1;
    }
    if (tail == n) return head;
    // Neither a replacement nor a default crosses a line.
    const bool lines_after = last_newline_ != std::string_view::npos && last_newline_ > tail;
    if (key_[tail] == '&' && !lines_after) {
      head.replacement = KeySpan{tail + 1, bar_[tail + 1]};
      if (bar_[tail + 1] < n) head.fallback = KeySpan{bar_[tail + 1] + 1, n};
      return head;
    }
    if (key_[tail] == '|' && !lines_after) {
      head.fallback = KeySpan{tail + 1, n};
      return head;
    }
    return std::nullopt;
  }

  std::string_view key_;
  std::vector<std::size_t> stop_;  // the next "|", "&" or ")" from each place
  std::vector<std::size_t> bar_;   // the next "|" from each place
  std::size_t last_newline_;
};

bool is_padded_counter(const TemplatePiece& field) {
  return field.format == "s" && std::find(kPaddedCounters.begin(), kPaddedCounters.end(),
                                          field.key) != kPaddedCounters.end();
}

bool is_extension(const TemplatePiece& field) { return field.key == "ext" && field.format == "s"; }

// Whether `key` names the field `name` anywhere, as a whole word.
bool names(std::string_view key, std::string_view name) {
  for (std::size_t at = key.find(name); at != std::string_view::npos; at = key.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !is_word(key[at - 1])) && (after == key.size() || !is_word(key[after])))
      return true;
  }
  return false;
}

// yt-dlp writes the duration into a name with "-" between its parts, into other texts with ":".
constexpr std::string_view kDuration = "duration_string";

// Where "duration_string" begins when an alternate starts with it (after a "-", perhaps).
std::optional<std::size_t> duration_root(std::string_view alternate) {
  const std::size_t at = alternate.starts_with('-') ? 1 : 0;
  const std::size_t after = at + kDuration.size();
  if (alternate.substr(at).starts_with(kDuration) &&
      (after == alternate.size() || !is_word(alternate[after])))
    return at;
  return std::nullopt;
}

struct Steps {
  std::vector<std::string>& arguments;
  std::size_t room = kFittedMax;  // what the steps may still take
  bool full = false;              // a step did not fit: the template is refused

  // A step that matches `regex` against what `from` gives and sets the fields its named groups
  // catch. Every step matches something, so that yt-dlp reports none as failed.
  void parse(std::string_view from, std::string_view regex) {
    if (full) return;
    std::string escaped;
    // The first bare colon of the option ends its template.
    for (char c : from) {
      if (c == ':') escaped += '\\';
      escaped += c;
    }
    std::string step = fmt::format("video:{}:{}", escaped, regex);
    if (!take(step.size())) return;
    arguments.push_back("--parse-metadata");
    arguments.push_back(std::move(step));
  }

  // Takes `bytes` of the room, and a little more for the option's name and the ends of both.
  bool take(std::size_t bytes) {
    if (full || bytes + 32 > room) {
      full = true;
      return false;
    }
    room -= bytes + 32;
    return true;
  }
};

// The steps that leave in "vorin_text_{n}" the text that yt-dlp writes for `field` into a name.
// yt-dlp takes an empty text there for a missing one, where a parse step takes it as it is: so
// each alternate is first tested for a text, and only one with a text gives the value.
void field_text_steps(const TemplatePiece& field, std::size_t n, Steps& steps) {
  const FieldKey key = read_field_key(field.key);
  const FieldFormat format = field_format(field.format);
  const bool text = is_among(format.type, kTextTypes);
  // yt-dlp hands these a number as a float, which they refuse, and writes the default text for
  // anything else. So each alternate is first written as a float, or as "?" when it is none, and
  // only what the one taken gave, or the default when none is taken, meets the conversion.
  const bool integral = is_among(format.type, kIntegralTypes);
  std::string conversion = field.format;
  if (text) {
    conversion.clear();
    if (is_among(format.type, kFlaggedTypes))
      for (char c : format.flags)
        if (c == '#' || c == '+') conversion += c;
    conversion += format.type;
  }
  const std::string fallback = key.fallback ? "|" + *key.fallback : "";
  const std::string replacement = key.replacement ? "&" + *key.replacement : "";
  // The default is written out even when it is yt-dlp's own "NA", so that no counter is padded
  // but by a template that names it plainly.
  const std::string tail = integral
                               ? replacement + "|?)f"
                               : replacement + (key.fallback ? fallback : "|NA") + ")" + conversion;

  std::vector<std::string> values;
  std::string taken;  // a field that has a text once an earlier alternate has one
  for (std::size_t i = 0; i < key.alternates.size() && !steps.full; ++i) {
    std::string alternate = key.alternates[i];
    if (auto root = duration_root(alternate)) alternate.insert(*root, "vorin_");
    const std::string has = fmt::format("vorin_has_{}_{}", n, i + 1);
    const std::string skip = fmt::format("vorin_skip_{}_{}", n, i + 1);
    const std::string value = fmt::format("vorin_value_{}_{}", n, i + 1);
    steps.parse("%(" + alternate + "|)s", "^(?:(?P<" + has + R"(>[\s\S])|(?P<)" + skip + ">))");
    // Only the alternate that yt-dlp takes is converted: some conversions fail on values that are
    // no text. An earlier alternate with a text, or this one's lack of one, stands in for it.
    const std::string standing_in = taken.empty() ? skip : taken + "," + skip;
    const std::string written =
        is_padded_counter(field) ? field.text : "%(" + standing_in + "," + alternate + tail;
    steps.parse("%(" + has + "&y|n)s" + written, "^(?:y(?P<" + value + R"(>[\s\S]*))?)");
    values.push_back(value);
    if (taken.empty()) {
      taken = has;
    } else if (i + 1 < key.alternates.size()) {
      const std::string next = fmt::format("vorin_taken_{}_{}", n, i + 1);
      steps.parse("%(" + taken + "," + has + "|)s", "^(?P<" + next + R"(>[\s\S])?)");
      taken = next;
    }
  }
  std::string chosen;
  for (const std::string& v : values) chosen += v + ",";
  const std::string value = fmt::format("vorin_value_{}_{}", n, key.alternates.size() + 1);
  steps.parse(
      fmt::format("%({}{}{}){}", integral ? chosen : "", kMissingField, fallback, conversion),
      "^(?P<" + value + R"(>[\s\S]*))");
  if (integral) chosen.clear();
  chosen += value;

  // Sanitized as a name sanitizes a field; "#" would ask for restricted names.
  std::string sanitizing = "S";
  if (text) {
    std::string flags = format.flags;
    std::erase(flags, '#');
    sanitizing = flags + format.size + "S";
  }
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
  const KeyReader reader(key);
  FieldKey read;
  std::optional<KeySpan> replacement;
  std::optional<KeySpan> fallback;
  for (std::optional<KeyHead> head = reader.head(0); head;) {
    read.alternates.push_back(reader.text(head->alternate));
    replacement = head->replacement;
    if (head->fallback) fallback = head->fallback;
    if (!head->more) break;
    head = reader.head(*head->more);
  }
  if (replacement) read.replacement = reader.text(*replacement);
  if (fallback) read.fallback = reader.text(*fallback);
  return read;
}

std::expected<FittedTemplate, std::string> fit_output_template(std::string_view filename_template) {
  const auto components = path_components(template_pieces(filename_template));
  FittedTemplate fitted;
  std::vector<std::string> field_arguments;
  Steps steps{field_arguments};
  std::size_t number = 0;
  bool counted = false;
  bool timed = false;
  for (std::size_t k = 0; k < components.size() && !steps.full; ++k) {
    if (k > 0) fitted.output_template += '/';
    // yt-dlp's temporary names differ from the final one only in the file's own name.
    std::size_t used = k + 1 == components.size() ? kTemporaryRoom : 0;
    std::vector<std::size_t> numbers;
    for (const TemplatePiece& piece : components[k]) {
      if (steps.full) break;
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
        timed = timed || duration_root(alternate).has_value();
    }
    if (!numbers.empty() && !steps.full)
      fitting_steps(numbers, k + 1, used < kNameMax ? kNameMax - used : 0, steps);
  }
  if (number == 0) fitted = {std::string(filename_template), {}};
  if (!steps.take(fitted.output_template.size()))
    return std::unexpected(std::string(kTemplateTooLong));
  if (number == 0) return fitted;

  // The parse steps run before yt-dlp counts the download that it names.
  if (counted) fitted.arguments = {"--autonumber-start", "2"};
  if (timed) {
    Steps duration{fitted.arguments, steps.room};
    duration_steps(duration);
    if (duration.full) return std::unexpected(std::string(kTemplateTooLong));
  }
  fitted.arguments.insert(fitted.arguments.end(), field_arguments.begin(), field_arguments.end());
  return fitted;
}

}  // namespace vorin
