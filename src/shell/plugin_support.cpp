/*
 * Helpers shared by the modules and plug-ins for reading arguments and answering. The typed
 * readers take one key from a message's args and turn a missing or mistyped value into the same
 * form of error text. unsupported_command builds the error text for unused commands. reply_json
 * and reply_error wrap reply_invoke with a compact JSON dump or an error string.
 */
#include "shell/plugin_support.hpp"

#include <fmt/format.h>

#include "model/command.hpp"

namespace vorin::shell {

namespace {

// Names a JSON value's kind for error texts. Objects, and any type not listed, read as "a map".
std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "a sequence";
    default:
      return "a map";
  }
}

}  // namespace

std::string unsupported_command(std::string_view module, std::string_view command) {
  return fmt::format("Command plugin:{}|{} is not supported by this program", module, command);
}

std::expected<std::string, std::string> plugin_text_argument(const nlohmann::json& args,
                                                             std::string_view command,
                                                             std::string_view key) {
  // member_argument does the lookup and produces the missing-key error; only the type check
  // happens here.
  auto value = member_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string())
    return std::unexpected(argument_error(
        key, command, fmt::format("invalid type: {}, expected a string", kind_of(**value))));
  return (*value)->get<std::string>();
}

std::expected<std::uint64_t, std::string> plugin_id_argument(const nlohmann::json& args,
                                                             std::string_view command,
                                                             std::string_view key) {
  auto value = member_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  // The parser stores non-negative integers from text as unsigned, but a value built in code may
  // be signed, so a signed integer passes when it is zero or more. For example, 5 passes, while -1
  // and 2.5 fail with the "signed or fractional" text.
  const bool id = (*value)->is_number_unsigned() ||
                  ((*value)->is_number_integer() && (*value)->get<std::int64_t>() >= 0);
  if (!id)
    return std::unexpected(argument_error(
        key, command,
        fmt::format("invalid type: {}, expected an unsigned integer",
                    (*value)->is_number() ? "a signed or fractional number" : kind_of(**value))));
  return (*value)->get<std::uint64_t>();
}

void reply_json(CommandMessage& message, const nlohmann::json& value) {
  // Dumps compactly. Invalid UTF-8 in strings becomes the replacement character instead of
  // throwing.
  reply_invoke(message, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void reply_error(CommandMessage& message, std::string text) {
  reply_invoke(message, std::unexpected(std::move(text)));
}

}  // namespace vorin::shell
