#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Strict record readers. A record is declared once as an ordered list of fields and is then read
// either from a text or from a value tree, with the error texts the program reports
// ("missing field `name`", "invalid type: ..., expected ..."):
//
//   const json::RecordSchema<Asset> asset = json::RecordSchema<Asset>("struct Asset")
//       .text("name", &Asset::name)
//       .text("url", &Asset::url);
//   const json::RecordSchema<Release> release = json::RecordSchema<Release>("struct Release")
//       .text("tag", &Release::tag)
//       .list("assets", &Release::assets, asset);
//   std::expected<Release, std::string> r = release.read_text(body);
//
// Both readers take the object form (members by exact key, any order, other keys skipped, then
// "missing field" in field order) or the array form (the fields in declaration order).
namespace vorin::json {

// The nesting allowance of a text: the record itself is level 1, so 127 levels can be open.
inline constexpr std::size_t kNestingAllowance = 128;

// Whether the containers of a skipped member value use the nesting allowance.
enum class SkippedNesting { counted, free };

struct TextOptions {
  SkippedNesting skipped = SkippedNesting::counted;
};

namespace detail {

enum class FieldKind { text, boolean, optional_number, record, record_list };

struct RecordRule;

struct FieldRule {
  std::string key;
  FieldKind kind;
  std::shared_ptr<const RecordRule> nested;  // record, record_list
  // Stores into the record under construction (given as void*).
  std::function<void(void*, std::string&&)> store_text;
  std::function<void(void*, bool)> store_boolean;
  std::function<void(void*, std::optional<double>)> store_number;
  // The nested record inside the record, or a new element appended to the list.
  std::function<void*(void*)> open;

  bool required() const { return kind != FieldKind::optional_number; }
};

struct RecordRule {
  std::string expecting;  // "struct X", the expected text of a type error
  std::vector<FieldRule> fields;

  // Exact, case-sensitive comparison after unescaping; nullopt for a key to skip.
  std::optional<std::size_t> field_index(std::string_view key) const;
};

// Each fills `target` (a default-constructed record of the rule) and answers the error, if any.
std::optional<std::string> read_text(const RecordRule& rule, void* target, std::string_view text,
                                     TextOptions options);
std::optional<std::string> read_value(const RecordRule& rule, void* target,
                                      const nlohmann::json& value);

}  // namespace detail

template <class R>
class RecordSchema {
 public:
  // `expecting`: the record's expected-kind text, such as "struct AppSettings".
  explicit RecordSchema(std::string expecting) : rule_(std::make_shared<detail::RecordRule>()) {
    rule_->expecting = std::move(expecting);
  }

  // A required JSON string.
  RecordSchema& text(std::string key, std::string R::*member) {
    auto& field = add(std::move(key), detail::FieldKind::text);
    field.store_text = [member](void* r, std::string&& v) {
      static_cast<R*>(r)->*member = std::move(v);
    };
    return *this;
  }

  // A required true or false.
  RecordSchema& boolean(std::string key, bool R::*member) {
    auto& field = add(std::move(key), detail::FieldKind::boolean);
    field.store_boolean = [member](void* r, bool v) { static_cast<R*>(r)->*member = v; };
    return *this;
  }

  // A number, null or a missing member (both absent); an integer becomes a double.
  RecordSchema& optional_number(std::string key, std::optional<double> R::*member) {
    auto& field = add(std::move(key), detail::FieldKind::optional_number);
    field.store_number = [member](void* r, std::optional<double> v) {
      static_cast<R*>(r)->*member = v;
    };
    return *this;
  }

  // A required nested record, in either form.
  template <class N>
  RecordSchema& record(std::string key, N R::*member, const RecordSchema<N>& nested) {
    auto& field = add(std::move(key), detail::FieldKind::record);
    field.nested = nested.rule();
    field.open = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
    return *this;
  }

  // A required JSON array of nested records, each in either form; may be empty.
  template <class N>
  RecordSchema& list(std::string key, std::vector<N> R::*member, const RecordSchema<N>& element) {
    auto& field = add(std::move(key), detail::FieldKind::record_list);
    field.nested = element.rule();
    field.open = [member](void* r) -> void* {
      return &(static_cast<R*>(r)->*member).emplace_back();
    };
    return *this;
  }

  const std::string& expecting() const { return rule_->expecting; }
  std::optional<std::size_t> field_index(std::string_view key) const {
    return rule_->field_index(key);
  }
  const std::shared_ptr<detail::RecordRule>& rule() const { return rule_; }

  // From a whole text: white space (space, tab, line feed, carriage return) around the value only,
  // no byte-order mark, a repeated record key refused, more array elements than fields refused
  // ("trailing characters"), nesting limited to kNestingAllowance; each error ends with
  // " at line {} column {}".
  [[nodiscard]] std::expected<R, std::string> read_text(std::string_view text,
                                                        TextOptions options = {}) const {
    R record{};
    if (auto error = detail::read_text(*rule_, &record, text, options)) {
      return std::unexpected(std::move(*error));
    }
    return record;
  }

  // From a value tree (keys sorted, one value per key): members in key byte order, so the first
  // wrong member in key order is named; more array elements give "invalid length {total},
  // expected fewer elements in array"; no positions.
  [[nodiscard]] std::expected<R, std::string> read_value(const nlohmann::json& value) const {
    R record{};
    if (auto error = detail::read_value(*rule_, &record, value)) {
      return std::unexpected(std::move(*error));
    }
    return record;
  }

 private:
  detail::FieldRule& add(std::string key, detail::FieldKind kind) {
    detail::FieldRule field;
    field.key = std::move(key);
    field.kind = kind;
    return rule_->fields.emplace_back(std::move(field));
  }

  std::shared_ptr<detail::RecordRule> rule_;
};

// One whole JSON value from a text, by the same text rules as RecordSchema::read_text (white
// space, byte-order mark, trailing characters, nesting, error positions).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_value(std::string_view text);

}  // namespace vorin::json
