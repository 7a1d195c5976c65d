// GET /api/sessions/{id}/inspection: what the server knows about a session
// for the inspector panel: status, usage reconstructed from the transcript
// with its cost, and an estimate of how its model's context window is used.

#include "agent/checkpoints/checkpoint_summary.h"
#include "agent/checkpoints/transcript_turns.h"
#include "api/model_prices.h"
#include "api/routes.h"
#include "api/session_lookup.h"
#include "api/session_usage.h"
#include "common/json_reader.h"
#include "common/whole_file.h"
#include "storage/agent_home.h"

namespace vesper::api {

using nlohmann::json;

namespace {

PriceTable price_table(Services& services) {
  // Built-in prices are the base. The agent settings file may override them, and a missing or
  // unparsable file leaves the defaults.
  auto table = PriceTable::with_defaults();
  const auto text = zelvo::read_whole_file(storage::agent_settings_file(services.agent_home));
  if (!text) return table;
  const auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth);
  if (parsed.ok()) table.apply_overrides(parsed.value);
  return table;
}

std::string stored_model(Services& services) {
  const json stored = services.preferences.read();
  const auto found = stored.find("modelId");
  // A missing or non-string modelId yields "unknown", which session_model gets as its fallback.
  return found != stored.end() && found->is_string() ? found->get<std::string>() : std::string("unknown");
}

json status_of(Services& services, const storage::SessionRecord& record, const std::string& model,
               const ContextSources& sources) {
  // A per-session mode is used when that hook is set, otherwise the global mode. An empty result
  // is reported as "default".
  const std::string mode = services.session_permission_mode ? services.session_permission_mode(record.id)
                                                            : services.permission_mode();
  // workDir and cwd carry the same value. tools falls back to an empty array when the sources hold
  // no array.
  return {{"sessionId", record.id},
          {"workDir", record.work_dir},
          {"cwd", record.work_dir},
          {"permissionMode", mode.empty() ? std::string("default") : mode},
          {"model", model},
          {"version", kVersion},
          {"outputStyle", "default"},
          {"mcpServers", json::array()},
          {"tools", sources.tools.is_array() ? sources.tools : json::array()}};
}

json inspection(Services& services, const storage::SessionRecord& record, bool include_context, bool context_only) {
  const auto lines = checkpoints::read_transcript_lines(record.transcript_path);
  const auto model = session_model(lines, stored_model(services));
  // Each optional hook on services is checked before it is called. Without them the sources are
  // empty and active is false.
  const ContextSources sources = services.context_sources ? services.context_sources(record.id) : ContextSources{};
  const auto prices = price_table(services);
  // The window comes from the price entry for the session's model, so settings overrides can
  // change it as well.
  const auto window = prices.lookup(model).context_window;

  json answer{{"active", services.session_running ? services.session_running(record.id) : false},
              {"status", status_of(services, record, model, sources)}};
  const auto context = context_analysis(lines, sources, model, window, agent::text_language(services.user_settings.read()));
  if (include_context) answer["context"] = context;
  // With contextOnly the answer stops here, skipping the checkpoint walk and usage.
  if (context_only) return answer;
  // The full answer always carries the analysis as contextEstimate, and as context too when
  // includeContext is set.
  answer["contextEstimate"] = context;

  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  // Only checkpoints of kind "turn" count. Their insertions and deletions are summed into the
  // totals given to transcript_usage.
  for (const auto& checkpoint : services.checkpoints.list(record.id)) {
    if (checkpoint.kind != "turn") continue;
    const auto summary = checkpoints::summarize(services.checkpoints, checkpoint);
    added += summary.insertions;
    removed += summary.deletions;
  }
  answer["usage"] = transcript_usage(lines, prices, added, removed);
  return answer;
}

}  // namespace

void add_inspection_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions/{id}/inspection", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    const bool include_context = request.query_value("includeContext") == "1";
    // contextOnly takes effect only together with includeContext, and each flag needs the exact
    // text "1".
    const bool context_only = include_context && request.query_value("contextOnly") == "1";
    return http::json_response(200, inspection(services, record, include_context, context_only));
  });
}

}  // namespace vesper::api
