/*
 * Reads JSON text straight into records described by RecordRule and FieldRule tables, parses text
 * into a nlohmann value tree, and reads records out of a tree already built. Both text paths run
 * nlohmann's SAX parser over a CountingIterator, which writes into a shared Cursor how far the
 * lexer has read. TextHandler uses that Cursor to turn errors into line-and-column positions.
 * RecordReader streams events into record targets through the field store callbacks, using an
 * explicit frame stack, while ValueParser builds a tree through TreeBuilder; both fail at
 * kNestingAllowance open containers. run_text adds the checks around the parse: a leading
 * byte-order mark and trailing non-white-space are errors.
 */
#include "json/strict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "json/kind.hpp"

namespace vorin::json {

namespace detail {

// A linear scan; if several fields share a key, the first one wins.
std::optional<std::size_t> RecordRule::field_index(std::string_view key) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

using detail::FieldKind;
using detail::FieldRule;
using detail::RecordRule;

// The UTF-8 byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The four white-space bytes JSON allows; only these may follow the value.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// " at line {} column {}": the line counts from 1, the column is the number of bytes of that
// line read before `offset` (0 at the start of a line).
std::string at_position(std::string_view text, std::size_t offset) {
  // The offset is clamped so that substr never reads past the text. Example: for "a\nbc" at offset
  // 3, the prefix "a\nb" has one newline, so the line is 2, and the column is 3 - 1 - 1 = 1.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return fmt::format(" at line {} column {}", line, column);
}

// How far nlohmann's lexer has read: the iterator below reports every step.
struct Cursor {
  // Points just past the last byte the iterator has stepped over.
  const char* consumed = nullptr;
  bool at_end = false;  // the lexer has asked for a byte past the end
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* position, Cursor* cursor) : position_(position), cursor_(cursor) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    cursor_->consumed = ++position_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // The lexer detects the end by comparing with the last iterator, so equal positions mean it
  // asked for a byte at the end. That comparison sets at_end. An iterator built without a cursor
  // leaves it untouched.
  bool operator==(const CountingIterator& other) const {
    if (position_ != other.position_) return false;
    if (cursor_ != nullptr) cursor_->at_end = true;
    return true;
  }

 private:
  const char* position_ = nullptr;
  Cursor* cursor_ = nullptr;
};

// nlohmann's description without its "[json.exception...] parse error at line, column: " head.
std::string describe(const nlohmann::json::exception& error) {
  std::string_view what = error.what();
  // Cuts everything up to the first "] ". For a parse error it also cuts up to the first ": ",
  // leaving only the description itself.
  if (auto head = what.find("] "); head != std::string_view::npos) what.remove_prefix(head + 2);
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

// Error bookkeeping shared by the SAX handlers.
class TextHandler {
 public:
  TextHandler(std::string_view text, const Cursor& cursor) : text_(text), cursor_(cursor) {}

  // Keeps only the first error. It returns false so that sax_parse stops.
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::json::exception& error) {
    if (error_) return false;
    constexpr int kNumberOverflow = 406;
    // A number too large to represent gets its own message. Otherwise, if the lexer ran into the
    // end, the error is placed at the end of the text, whatever position nlohmann reports.
    if (error.id == kNumberOverflow) {
      error_ = "number out of range" + at_position(text_, position);
    } else if (cursor_.at_end) {
      error_ = "EOF while parsing a value" + at_position(text_, text_.size());
    } else {
      error_ = describe(error) + at_position(text_, position);
    }
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

  // Where the value read last ends: a number is only known to end when the byte after it has
  // been read, so the lexer is one byte ahead then (unless it met the end).
  std::size_t value_end() const {
    // The byte offset of the lexer within the text.
    const auto consumed = static_cast<std::size_t>(cursor_.consumed - text_.data());
    // Example: in "12 " the lexer reads the space before it knows 12 has ended, so consumed is 3
    // and the value ends at 2. In "12" it meets the end instead, at_end is set, and 2 stands.
    return number_last_ && !cursor_.at_end ? consumed - 1 : consumed;
  }

 protected:
  // Places the message at the end of the value read last and returns false to stop the parse.
  bool fail(std::string message) {
    error_ = message + at_position(text_, value_end());
    return false;
  }

  std::string_view text_;
  const Cursor& cursor_;
  bool number_last_ = false;
  std::optional<std::string> error_;
};

// Runs `handler` over the whole text.
template <class Handler>
std::optional<std::string> run_text(std::string_view text, Handler& handler, Cursor& cursor) {
  // nlohmann skips a byte-order mark by itself; it is not white space here.
  if (text.starts_with(kByteOrderMark)) return "expected value" + at_position(text, 1);
  // Starting the cursor at the first byte makes value_end 0 before anything is read.
  cursor.consumed = text.data();
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  // strict=false keeps nlohmann from checking what follows the value, so the trailing check below
  // can give its own message and position.
  if (!nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                 /*strict=*/false)) {
    // If the parse stopped with no error recorded, a generic message is used, placed at the last
    // value end.
    return handler.error().value_or("invalid JSON" + at_position(text, handler.value_end()));
  }
  std::size_t rest = handler.value_end();
  while (rest < text.size() && is_white_space(text[rest])) ++rest;
  // The column is one past the offending byte's offset. Example: in "1 x" the value ends at 1, the
  // white space is skipped to 2, and the error reads column 3.
  if (rest < text.size()) return "trailing characters" + at_position(text, rest + 1);
  return std::nullopt;
}

// One scalar event of the text.
struct Scalar {
  // A flat copy of one SAX scalar event. For a string, text points at the parser's own buffer, so
  // store can move the text out instead of copying it.
  enum class Type { null, boolean, integer, unsigned_integer, floating, string };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0.0;
  std::string* text = nullptr;

  bool is_number() const {
    return type == Type::integer || type == Type::unsigned_integer || type == Type::floating;
  }
  // Integers are converted to double, so values beyond 2^53 round to the nearest double.
  double number() const {
    switch (type) {
      case Type::integer:
        return static_cast<double>(integer);
      case Type::unsigned_integer:
        return static_cast<double>(unsigned_integer);
      default:
        return floating;
    }
  }
  std::string kind() const {
    switch (type) {
      case Type::null:
        return kind_null();
      case Type::boolean:
        return kind_boolean(boolean);
      case Type::integer:
        return kind_integer(integer);
      case Type::unsigned_integer:
        return kind_integer(unsigned_integer);
      case Type::floating:
        return kind_float(floating);
      case Type::string:
        return kind_string(*text);
    }
    return {};
  }
};

// The expected text of a type error for a field. A nested record field uses the nested rule's own
// expecting text.
std::string_view expected_text(const FieldRule& field) {
  switch (field.kind) {
    case FieldKind::text:
      return expecting_string;
    case FieldKind::boolean:
      return expecting_boolean;
    case FieldKind::optional_number:
      return expecting_number;
    case FieldKind::record:
      return field.nested->expecting;
    case FieldKind::record_list:
      return expecting_sequence;
  }
  return {};
}

// Streams a record out of the text. Record levels live on an explicit stack; a skipped member
// value is only counted (open containers), so no depth of it costs recursion.
class RecordReader : public TextHandler {
 public:
  // target is an opaque pointer that is only ever passed back to the field rules' store and open
  // callbacks.
  RecordReader(const RecordRule& root, void* target, std::string_view text, const Cursor& cursor,
               TextOptions options)
      : TextHandler(text, cursor), root_(root), target_(target), options_(options) {}

  bool null() { return scalar({.type = Scalar::Type::null}); }
  bool boolean(bool value) { return scalar({.type = Scalar::Type::boolean, .boolean = value}); }
  bool number_integer(std::int64_t value) {
    return scalar({.type = Scalar::Type::integer, .integer = value});
  }
  bool number_unsigned(std::uint64_t value) {
    return scalar({.type = Scalar::Type::unsigned_integer, .unsigned_integer = value});
  }
  bool number_float(double value, const std::string& /*token*/) {
    return scalar({.type = Scalar::Type::floating, .floating = value});
  }
  bool string(std::string& value) { return scalar({.type = Scalar::Type::string, .text = &value}); }
  bool binary(nlohmann::json::binary_t& /*value*/) { return true; }  // not produced from text
  bool start_object(std::size_t /*elements*/) { return open(Form::object); }
  bool start_array(std::size_t /*elements*/) { return open(Form::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A known key records which field's value comes next. An unknown key leaves pending empty, so
  // its value is skipped. A second occurrence of a known key fails, but repeated unknown keys
  // pass. Keys inside a skipped value are ignored.
  bool key(std::string& key) {
    number_last_ = false;
    if (skipping_ > 0) return true;
    Frame& frame = frames_.back();
    frame.pending = frame.rule->field_index(key);
    if (!frame.pending) return true;
    if (frame.seen[*frame.pending]) return fail(duplicate_field(key));
    frame.seen[*frame.pending] = true;
    return true;
  }

 private:
  // list is the frame of a record_list field's array: each element opens a new record, and the
  // frame keeps no seen flags.
  enum class Form { object, array, list };

  struct Frame {
    Form form;
    const RecordRule* rule;  // for a list: the element's rule
    void* target;            // for a list: the record holding the list
    const FieldRule* list_field = nullptr;
    std::vector<bool> seen;
    std::optional<std::size_t> pending;  // the field whose value comes next (object form)
    std::size_t elements = 0;            // array form: elements read so far
  };

  // What the next value is read as.
  struct Slot {
    enum class Where { skip, root, field, element } where;
    const FieldRule* field = nullptr;
  };

  // Takes the next slot and advances the frame: an object frame clears its pending field, and an
  // array frame counts one more element. An array holding more elements than the rule has fields
  // fails with "trailing characters". Any failure returns nullopt.
  std::optional<Slot> next_slot() {
    if (skipping_ > 0) return Slot{Slot::Where::skip};
    if (frames_.empty()) return Slot{Slot::Where::root};
    Frame& frame = frames_.back();
    switch (frame.form) {
      case Form::object: {
        if (!frame.pending) return Slot{Slot::Where::skip};
        const FieldRule* field = &frame.rule->fields[*frame.pending];
        frame.pending.reset();
        return Slot{Slot::Where::field, field};
      }
      case Form::array:
        if (frame.elements == frame.rule->fields.size()) {
          fail("trailing characters");
          return std::nullopt;
        }
        return Slot{Slot::Where::field, &frame.rule->fields[frame.elements++]};
      case Form::list:
        return Slot{Slot::Where::element};
    }
    return std::nullopt;
  }

  // A scalar is a type error where a record must stand, that is at the root or as a list element.
  // It is ignored inside a skipped value.
  bool scalar(const Scalar& value) {
    number_last_ = value.is_number();
    auto slot = next_slot();
    if (!slot) return false;
    switch (slot->where) {
      case Slot::Where::skip:
        return true;
      case Slot::Where::root:
        return fail(invalid_type(value.kind(), root_.expecting));
      case Slot::Where::element:
        return fail(invalid_type(value.kind(), frames_.back().rule->expecting));
      case Slot::Where::field:
        return store(*slot->field, value);
    }
    return false;
  }

  // A record or record_list field can never take a scalar. An optional_number field takes null as
  // "no number". A text field takes the parser's string by move.
  bool store(const FieldRule& field, const Scalar& value) {
    void* target = frames_.back().target;
    using Type = Scalar::Type;
    switch (field.kind) {
      case FieldKind::text:
        if (value.type != Type::string) break;
        field.store_text(target, std::move(*value.text));
        return true;
      case FieldKind::boolean:
        if (value.type != Type::boolean) break;
        field.store_boolean(target, value.boolean);
        return true;
      case FieldKind::optional_number:
        if (value.type == Type::null) {
          field.store_number(target, std::nullopt);
          return true;
        }
        if (!value.is_number()) break;
        field.store_number(target, value.number());
        return true;
      case FieldKind::record:
      case FieldKind::record_list:
        break;
    }
    return fail(invalid_type(value.kind(), expected_text(field)));
  }

  // A container inside a skipped value only counts toward depth when skipped nesting is counted. A
  // list element obtains its new record from list_field->open on the record holding the list. A
  // record field can be read from an object or an array, but a record_list field can only be read
  // from an array.
  bool open(Form form) {
    number_last_ = false;
    auto slot = next_slot();
    if (!slot) return false;
    switch (slot->where) {
      case Slot::Where::skip:
        ++skipping_;
        return options_.skipped == SkippedNesting::free || enter();
      case Slot::Where::root:
        return enter() && push(form, &root_, target_);
      case Slot::Where::element: {
        const Frame& list = frames_.back();
        return enter() && push(form, list.rule, list.list_field->open(list.target));
      }
      case Slot::Where::field:
        break;
    }
    const FieldRule& field = *slot->field;
    void* target = frames_.back().target;
    if (field.kind == FieldKind::record) {
      return enter() && push(form, field.nested.get(), field.open(target));
    }
    if (field.kind == FieldKind::record_list && form == Form::array) {
      if (!enter()) return false;
      frames_.push_back(Frame{.form = Form::list,
                              .rule = field.nested.get(),
                              .target = target,
                              .list_field = &field,
                              .seen = {},
                              .pending = std::nullopt});
      return true;
    }
    return fail(
        invalid_type(form == Form::object ? kind_map() : kind_sequence(), expected_text(field)));
  }

  // seen gets one flag per field, so close can check the required fields.
  bool push(Form form, const RecordRule* rule, void* target) {
    frames_.push_back(Frame{.form = form,
                            .rule = rule,
                            .target = target,
                            .list_field = nullptr,
                            .seen = std::vector<bool>(rule->fields.size()),
                            .pending = std::nullopt});
    return true;
  }

  // Fails once the depth reaches kNestingAllowance, so at most kNestingAllowance - 1 containers
  // are open together.
  bool enter() {
    if (++depth_ >= kNestingAllowance) return fail("recursion limit exceeded");
    return true;
  }

  // A skipped container only unwinds the counters, exactly as open raised them. An object frame
  // checks its required fields. A short array fails: for a three-field rule expecting "struct X",
  // [1,2] gives "invalid length 2, expected struct X with 3 elements". A list frame ends without
  // checks.
  bool close() {
    number_last_ = false;
    if (skipping_ > 0) {
      --skipping_;
      if (options_.skipped == SkippedNesting::counted) --depth_;
      return true;
    }
    const Frame& frame = frames_.back();
    const auto& fields = frame.rule->fields;
    if (frame.form == Form::object) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!frame.seen[i] && fields[i].required()) return fail(missing_field(fields[i].key));
      }
    } else if (frame.form == Form::array && frame.elements < fields.size()) {
      return fail(
          invalid_length(frame.elements, expecting_elements(frame.rule->expecting, fields.size())));
    }
    frames_.pop_back();
    --depth_;
    return true;
  }

  const RecordRule& root_;
  void* target_;
  TextOptions options_;
  std::vector<Frame> frames_;
  // Greater than zero only while inside a member value that is being skipped.
  std::size_t skipping_ = 0;  // open containers of a skipped member value
  std::size_t depth_ = 0;     // open containers that use the nesting allowance
};

// Builds a value tree from the reader's events; a repeated key overwrites, since a tree holds one
// value per key.
class TreeBuilder {
 public:
  // open_ holds pointers into the tree, one for each container still open; the innermost is last.
  explicit TreeBuilder(nlohmann::json& root) : root_(root) {}

  bool value(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  bool key(std::string& key) {
    key_ = std::move(key);
    return true;
  }
  bool open(nlohmann::json container) {
    // Only the innermost open container grows, so the places of the outer ones stay put.
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

 private:
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // operator[] creates the member or reuses it, so a later duplicate key overwrites the earlier
    // value.
    nlohmann::json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  nlohmann::json& root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

// A whole value tree, nesting counted like a record's.
class ValueParser : public TextHandler {
 public:
  // Every event feeds tree_. Only the nesting limit and number_last_ add anything to what nlohmann
  // reports.
  ValueParser(std::string_view text, const Cursor& cursor) : TextHandler(text, cursor) {}

  bool null() {
    number_last_ = false;
    return tree_.value(nullptr);
  }
  bool boolean(bool value) {
    number_last_ = false;
    return tree_.value(value);
  }
  bool number_integer(std::int64_t value) {
    number_last_ = true;
    return tree_.value(value);
  }
  bool number_unsigned(std::uint64_t value) {
    number_last_ = true;
    return tree_.value(value);
  }
  bool number_float(double value, const std::string&) {
    number_last_ = true;
    return tree_.value(value);
  }
  bool string(std::string& value) {
    number_last_ = false;
    return tree_.value(std::move(value));
  }
  bool binary(nlohmann::json::binary_t& value) {
    return tree_.value(nlohmann::json::binary(std::move(value)));
  }
  bool key(std::string& key) {
    number_last_ = false;
    return tree_.key(key);
  }
  bool start_object(std::size_t) { return enter() && tree_.open(nlohmann::json::object()); }
  bool start_array(std::size_t) { return enter() && tree_.open(nlohmann::json::array()); }
  bool end_object() {
    leave();
    return tree_.close();
  }
  bool end_array() {
    leave();
    return tree_.close();
  }

  // Moves the tree out, so it is meant to be called once, after a successful run.
  nlohmann::json take() { return std::move(value_); }

 private:
  void leave() {
    number_last_ = false;
    --depth_;
  }
  bool enter() {
    number_last_ = false;
    if (++depth_ >= kNestingAllowance) return fail("recursion limit exceeded");
    return true;
  }

  nlohmann::json value_;
  // Declared after value_, so value_ already exists when tree_ binds to it.
  TreeBuilder tree_{value_};
  std::size_t depth_ = 0;
};

// Declared ahead of its use because it and read_field_value call each other. Their recursion depth
// follows the tree's nesting.
std::optional<std::string> read_record_value(const RecordRule& rule, void* target,
                                             const nlohmann::json& value);

// Applies the same field checks as the text path, to one value of a tree. For a record_list field,
// field.open is called once per element, and each call gives that element's target.
std::optional<std::string> read_field_value(const FieldRule& field, void* target,
                                            const nlohmann::json& value) {
  switch (field.kind) {
    case FieldKind::text:
      if (!value.is_string()) break;
      field.store_text(target, value.get<std::string>());
      return std::nullopt;
    case FieldKind::boolean:
      if (!value.is_boolean()) break;
      field.store_boolean(target, value.get<bool>());
      return std::nullopt;
    case FieldKind::optional_number:
      if (value.is_null()) {
        field.store_number(target, std::nullopt);
        return std::nullopt;
      }
      if (!value.is_number()) break;
      field.store_number(target, value.get<double>());
      return std::nullopt;
    case FieldKind::record:
      return read_record_value(*field.nested, field.open(target), value);
    case FieldKind::record_list:
      if (!value.is_array()) break;
      for (const auto& element : value) {
        if (auto error = read_record_value(*field.nested, field.open(target), element)) {
          return error;
        }
      }
      return std::nullopt;
  }
  return invalid_type(kind_found(value), expected_text(field));
}

// Object members come in the tree's order, unknown keys are ignored, and a duplicate key cannot
// occur. Array elements fill the fields in order, and the length is checked only after that, so
// the target may already be partly filled when a length error is returned.
std::optional<std::string> read_record_value(const RecordRule& rule, void* target,
                                             const nlohmann::json& value) {
  const auto& fields = rule.fields;
  if (value.is_object()) {
    // The tree keeps its keys sorted, so members are read in key byte order.
    std::vector<bool> seen(fields.size());
    // The tree keeps its keys sorted, so members are read in key byte order.
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto index = rule.field_index(it.key());
      if (!index) continue;
      seen[*index] = true;
      if (auto error = read_field_value(fields[*index], target, *it)) return error;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required()) return missing_field(fields[i].key);
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    for (std::size_t i = 0; i < std::min(count, fields.size()); ++i) {
      if (auto error = read_field_value(fields[i], target, value[i])) return error;
    }
    if (count < fields.size()) {
      return invalid_length(count, expecting_elements(rule.expecting, fields.size()));
    }
    // Example: four elements for a three-field rule give "invalid length 4, expected fewer
    // elements in array". The text path reports "trailing characters" here instead.
    if (count > fields.size()) return invalid_length(count, expecting_fewer_elements);
    return std::nullopt;
  }
  return invalid_type(kind_found(value), rule.expecting);
}

}  // namespace

namespace detail {

std::optional<std::string> read_text(const RecordRule& rule, void* target, std::string_view text,
                                     TextOptions options) {
  // The cursor is declared before the reader, which holds a reference to it, so it outlives the
  // whole parse.
  Cursor cursor;
  RecordReader reader(rule, target, text, cursor, options);
  return run_text(text, reader, cursor);
}

std::optional<std::string> read_value(const RecordRule& rule, void* target,
                                      const nlohmann::json& value) {
  return read_record_value(rule, target, value);
}

}  // namespace detail

// A value tree parsed with the same error texts, positions and nesting limit as the record reader.
// Repeated keys keep the last value.
std::expected<nlohmann::json, std::string> parse_value(std::string_view text) {
  Cursor cursor;
  ValueParser parser(text, cursor);
  if (auto error = run_text(text, parser, cursor)) return std::unexpected(std::move(*error));
  return parser.take();
}

}  // namespace vorin::json
