#include "model/update_info.hpp"

#include <nlohmann/json.hpp>

#include "json/write.hpp"

namespace vorin {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string serialize_ytdlp_update_info(const YtdlpUpdateInfo& info) {
  nlohmann::ordered_json value;
  value["current"] = info.current;
  value["latest"] = info.latest;
  value["update_available"] = info.update_available;
  return json::write_compact(value);
}

std::string serialize_app_update_info(const AppUpdateInfo& info) {
  nlohmann::ordered_json value;
  value["configured"] = info.configured;
  value["current"] = info.current;
  value["latest"] = optional_text(info.latest);
  value["update_available"] = info.update_available;
  value["notes"] = optional_text(info.notes);
  value["message"] = optional_text(info.message);
  return json::write_compact(value);
}

}  // namespace vorin
