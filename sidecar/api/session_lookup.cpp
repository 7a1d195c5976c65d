/*
 * Looks up sessions for the session routes. require_session turns an unknown id into a 404.
 * stored_task_notifications replays a transcript, one JSON record per line, to rebuild
 * background-task notices.
 */
#include "api/session_lookup.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace vesper::api {

using nlohmann::json;

storage::SessionRecord require_session(Services& services, const http::Request& request) {
  const auto& id = request.params.at("id");
  auto record = services.sessions.find(id);
  if (!record) throw http::HttpError{404, "Session not found: " + id, "NOT_FOUND"};
  return *record;
}

json stored_task_notifications(const std::filesystem::path& transcript) {
  std::vector<std::string> order;
  std::map<std::string, json> latest;
  // A file that cannot be opened yields no lines, so the result is an empty array.
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    const auto parsed = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    const json& record = parsed.value;
    // Malformed or non-object lines are skipped, so a half-written line does not end the read.
    if (!parsed.ok() || !record.is_object()) continue;
    const auto type = record.value("type", json()).is_string() ? record["type"].get<std::string>() : std::string();
    if (type == "clear") {
      order.clear();
      latest.clear();
      continue;
    }
    if (type != "background_task") continue;
    const auto data = record.find("data");
    if (data == record.end() || !data->is_object()) continue;
    const auto task_id = data->value("task_id", json());
    if (!task_id.is_string()) continue;
    const auto id = task_id.get<std::string>();
    // Example: records A, B, then A again with new data give [A, B], with A holding its newer
    // data. Each task keeps its first position but shows its latest data.
    if (!latest.count(id)) order.push_back(id);
    latest[id] = *data;
  }
  json notices = json::array();
  for (const auto& id : order) notices.push_back(latest[id]);
  return notices;
}

}  // namespace vesper::api
