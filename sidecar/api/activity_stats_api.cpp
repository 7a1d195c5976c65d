// Usage statistics computed from the stored transcripts, for the token-usage tab.

#include <ctime>
#include <memory>

#include "api/routes.h"
#include "storage/activity_stats.h"
#include "util/time_format.h"

namespace vesper::api {

void add_activity_stats_routes(http::Router& router, Services& services) {
  // One cache per server: it holds every transcript's tally between requests.
  auto stats = std::make_shared<storage::ActivityStats>(services.agent_home / "projects");
  auto answer = [stats](const std::string& range_name) {
    const auto range = storage::parse_activity_range(range_name, storage::local_day_of(std::int64_t{std::time(nullptr)}));
    if (!range)
      throw http::HttpError{400, "Unknown range \"" + range_name + "\": use all, today or a number of days such as 30d",
                            "INVALID_RANGE"};
    return http::json_response(
        200, {{"stats", stats->compute(*range)}, {"range", range->name}, {"generatedAt", util::iso8601_now()}});
  };
  router.add("GET", "/api/activity-stats", [answer](http::Request&) { return answer("all"); });
  router.add("GET", "/api/activity-stats/{range}",
             [answer](http::Request& request) { return answer(request.params.at("range")); });
}

}  // namespace vesper::api
