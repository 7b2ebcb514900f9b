/*
 * Writes the two update answers as compact JSON. Members are assigned one by one into
 * ordered_json, so the output keeps this assignment order. Each unset optional appears as null
 * rather than as a missing key.
 */
#include "model/update_info.hpp"

#include <nlohmann/json.hpp>

#include "json/write.hpp"

namespace vorin {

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
  value["latest"] = json::or_null(info.latest);
  value["update_available"] = info.update_available;
  value["notes"] = json::or_null(info.notes);
  value["message"] = json::or_null(info.message);
  return json::write_compact(value);
}

}  // namespace vorin
