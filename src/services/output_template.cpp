#include "services/output_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vorin {

namespace {

constexpr std::string_view kFieldFlags = "#0-+ ";
// Python's conversion types and yt-dlp's own.
constexpr std::string_view kFieldTypes = "diouxXeEfFgGcrsljhqBUDS";
// The extension, and the counters that yt-dlp pads with zeros only when they are written "s".
constexpr std::array<std::string_view, 4> kKeptKeys = {"ext", "autonumber", "playlist_index",
                                                       "playlist_autonumber"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_type(char c) { return kFieldTypes.find(c) != std::string_view::npos; }

// The end of the field format that begins at `at` (flags, width, precision, length, type), or
// npos when no valid one does.
std::size_t format_end(std::string_view text, std::size_t at) {
  while (at < text.size() && kFieldFlags.find(text[at]) != std::string_view::npos) ++at;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at + 1 < text.size() && std::string_view("hlL").find(text[at]) != std::string_view::npos &&
      is_type(text[at + 1]))
    ++at;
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

bool is_cut(const TemplatePiece& piece) {
  if (!piece.is_field) return false;
  char type = piece.format.back();
  return (type == 's' || type == 'S') &&
         std::find(kKeptKeys.begin(), kKeptKeys.end(), piece.key) == kKeptKeys.end();
}

// The field as yt-dlp writes it into a name, sanitized, but without the name's rules around it:
// "S" sanitizes as the name would. A "#" means restricted names to "S", so it goes for "s".
std::string sanitized_field(const TemplatePiece& field) {
  std::string format = field.format.substr(0, field.format.size() - 1);
  if (field.format.back() == 's') {
    std::size_t flags = std::min(format.find_first_not_of(kFieldFlags), format.size());
    format.erase(
        std::remove(format.begin(), format.begin() + static_cast<std::ptrdiff_t>(flags), '#'),
        format.begin() + static_cast<std::ptrdiff_t>(flags));
  }
  // The first bare colon of a --parse-metadata value ends its template.
  std::string key;
  for (char c : field.key) {
    if (c == ':') key += '\\';
    key += c;
  }
  return "%(" + key + ")" + format + "S";
}

// `pattern` once for each cut field, its number (from 1) in place of "{0}", joined by `separator`.
// What yt-dlp writes for a field without a value: the field's own default, else "NA". A head
// is empty only when the whole value is, and yt-dlp takes an empty text in a name for none.
std::string default_text(const TemplatePiece& field) {
  std::size_t bar = field.key.find('|');
  return bar == std::string::npos ? "NA" : field.key.substr(bar + 1);
}

std::string each_field(std::size_t count, std::string_view pattern, std::string_view separator) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += separator;
    out += fmt::format(fmt::runtime(pattern), i);
  }
  return out;
}

// yt-dlp cuts the texts itself, once the format is chosen and before it names any file, into
// helper fields that four parses of its metadata make:
// 1. each field's value as a name holds it, sanitized before it is cut, since sanitizing can
//    lengthen it (a "/" becomes a three-byte character);
// 2. its head, at most an equal share of the room, and the rest;
// 3. the heads, then the rests, joined;
// 4. that cut to the room and split again: every head stays, and what shorter fields leave
//    goes to the rests in the fields' order.
// A sanitized value holds no "/", so "/" joins and splits them.
std::vector<std::string> cutting_options(const std::vector<const TemplatePiece*>& cut,
                                         std::size_t room) {
  const std::size_t count = cut.size();
  std::string values;
  for (const TemplatePiece* field : cut) {
    if (!values.empty()) values += '/';
    values += sanitized_field(*field);
  }
  const std::string share = std::to_string(room / count);
  auto heads_then_rests = [&](std::string_view head, std::string_view rest,
                              std::string_view separator) {
    return each_field(count, head, separator) + std::string(separator) +
           each_field(count, rest, separator);
  };
  return {
      "--parse-metadata",
      fmt::format("video:{}:^{}$", values, each_field(count, "(?P<vorin_field_{0}>[^/]*)", "/")),
      "--parse-metadata",
      fmt::format("video:{}/{}:^{}/{}$",
                  each_field(count, "%(vorin_field_{0})." + share + "B", "/"),
                  each_field(count, "%(vorin_field_{0})s", "/"),
                  each_field(count, "(?P<vorin_head_{0}>[^/]*)", "/"),
                  each_field(count, "(?P=vorin_head_{0})(?P<vorin_rest_{0}>[^/]*)", "/")),
      "--parse-metadata",
      fmt::format("video:{}:(?P<vorin_cut>.*)",
                  heads_then_rests("%(vorin_head_{0})s", "%(vorin_rest_{0})s", "/")),
      // Cut with a byte for each separator that can stay: the heads always do.
      "--parse-metadata",
      fmt::format("video:%(vorin_cut).{}B:^{}", room + count,
                  heads_then_rests("(?P<vorin_head_{0}>[^/]*)", "(?P<vorin_rest_{0}>[^/]*)", "/?")),
  };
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

FittedTemplate fit_output_template(std::string_view filename_template) {
  std::vector<TemplatePiece> pieces = template_pieces(filename_template);

  // The name begins after the last "/" of literal text; one inside a field's value is no
  // separator, since yt-dlp sanitizes the value.
  std::string folders;
  std::size_t name_begins = 0;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    std::size_t slash = pieces[i].is_field ? std::string::npos : pieces[i].text.rfind('/');
    if (slash == std::string::npos) continue;
    for (std::size_t j = 0; j < i; ++j) folders += pieces[j].text;
    folders += pieces[i].text.substr(0, slash + 1);
    pieces[i].text.erase(0, slash + 1);
    name_begins = i;
    break;
  }

  std::vector<const TemplatePiece*> cut;
  std::size_t used = kTemporaryRoom;
  for (std::size_t i = name_begins; i < pieces.size(); ++i) {
    if (is_cut(pieces[i]))
      cut.push_back(&pieces[i]);
    else if (!pieces[i].is_field)
      used += written_size(pieces[i].text);
    else
      used += pieces[i].key == "ext" ? kExtensionRoom : kKeptFieldRoom;
  }
  if (cut.empty()) return {std::string(filename_template), {}};
  const std::size_t room = used < kNameMax ? kNameMax - used : 0;

  FittedTemplate fitted{std::move(folders), cutting_options(cut, room)};
  std::size_t number = 0;
  for (std::size_t i = name_begins; i < pieces.size(); ++i)
    fitted.output_template += is_cut(pieces[i])
                                  ? fmt::format("%(vorin_head_{0}|{1})s%(vorin_rest_{0}|)s",
                                                ++number, default_text(pieces[i]))
                                  : pieces[i].text;
  return fitted;
}

}  // namespace vorin
