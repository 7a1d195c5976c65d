// Diagnostic events reported by the front end, kept in a bounded log; the
// log folder, exported bundles and clearing them.

#include <algorithm>

#include "api/request_values.h"
#include "api/routes.h"
#include "common/json_reader.h"
#include "diagnostics/bundle.h"
#include "diagnostics/folder_opener.h"
#include "http/access.h"
#include "storage/agent_home.h"

namespace vesper::api {

using nlohmann::json;

void add_diagnostics_routes(http::Router& router, Services& services) {
  router.add("POST", "/api/diagnostics/events", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    const zelvo::json::JsonReader fields(body);
    // severity defaults to "info" and summary to an empty text. details is copied raw, so it may
    // be any JSON value. sessionId is added only when optional_string yields a value.
    json event = {{"type", fields["type"].string()},
                  {"severity", fields["severity"].string_or("info")},
                  {"summary", fields["summary"].string_or("")}};
    if (fields["details"].present()) event["details"] = fields["details"].raw();
    if (auto session = fields["sessionId"].optional_string()) event["sessionId"] = *session;
    // The answer returns the event as append gives it back, not the one built above.
    return http::json_response(201, {{"event", services.diagnostics.append(event)}});
  });

  router.add("GET", "/api/diagnostics/events", [&services](http::Request& request) {
    // The count defaults to 100 and is capped at 1000, so ?limit=5000 reads 1000 events.
    const std::size_t limit = std::min<std::size_t>(query_count(request, "limit", 100), 1000);
    return http::json_response(200, {{"events", services.diagnostics.recent(limit)}});
  });

  router.add("GET", "/api/diagnostics/status",
             [&services](http::Request&) { return http::json_response(200, services.diagnostics.status()); });

  router.add("POST", "/api/diagnostics/export", [&services](http::Request&) {
    // The bundle draws on the agent home, the diagnostics folder and the user's home folder, and
    // is stamped with kVersion.
    const diagnostics::BundleSources sources{services.agent_home, services.diagnostics.directory(),
                                             storage::user_home_directory(), kVersion};
    try {
      const diagnostics::ExportedBundle bundle = diagnostics::export_bundle(sources);
      return http::json_response(200, {{"bundle", {{"path", bundle.path.string()}, {"fileName", bundle.file_name}}}});
    } catch (const std::exception& error) {
      // Any std::exception while exporting becomes a 500 with code EXPORT_FAILED that carries the
      // underlying message.
      throw http::HttpError{500, std::string("Could not write the diagnostics bundle: ") + error.what(), "EXPORT_FAILED"};
    }
  });

  router.add("POST", "/api/diagnostics/open-log-dir", [&services](http::Request& request) {
    // Opening a window is for the person at this machine, never for a phone
    // or browser elsewhere that reaches the server through H5 access.
    if (!http::AccessPolicy::is_local_peer(request))
      throw http::HttpError{403, "The log folder can only be opened on the computer running Zelvo Agent.", "DESKTOP_ONLY"};
    std::error_code ec;
    // The folder is created first, with errors ignored, so it can be opened even before any log
    // exists. A failure to open comes back as the message open_folder returns.
    std::filesystem::create_directories(services.diagnostics.directory(), ec);
    if (auto error = diagnostics::open_folder(services.diagnostics.directory()))
      throw http::HttpError{500, "Could not open the log folder: " + *error, "OPEN_FAILED"};
    return http::json_response(200, {{"ok", true}, {"path", services.diagnostics.directory().string()}});
  });

  router.add("DELETE", "/api/diagnostics", [&services](http::Request&) {
    // The in-memory event log is cleared before the bundles and log files in the same folder are
    // removed.
    services.diagnostics.clear();
    diagnostics::remove_bundles(services.diagnostics.directory());
    diagnostics::remove_log_files(services.diagnostics.directory());
    return http::json_response(200, {{"ok", true}});
  });
}

}  // namespace vesper::api
