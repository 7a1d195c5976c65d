// Sidebar preferences mirrored from the front end.

#include <algorithm>
#include <set>

#include "api/routes.h"
#include "common/json_reader.h"

namespace vesper::api {

using nlohmann::json;

namespace {

// These defaults fix the type stored_sidebar enforces for each key: the three lists read as arrays
// and the two choices as strings. The PUT route relies on all five keys being present.
json default_sidebar() {
  return {{"projectOrder", json::array()},
          {"pinnedProjects", json::array()},
          {"hiddenProjects", json::array()},
          {"projectOrganization", "recentProject"},
          {"projectSortBy", "updatedAt"}};
}

// Non-empty texts only, duplicates removed, order kept.
json clean_list(const zelvo::json::JsonReader& list) {
  json out = json::array();
  std::set<std::string> seen;
  for (const json& item : list.array()) {
    // An item is kept only when it is a non-empty string seen for the first time. For example,
    // ["a", "", 3, "a", "b"] becomes ["a", "b"]. Anything else is dropped without an error.
    if (item.is_string() && !item.get_ref<const std::string&>().empty() && seen.insert(item.get<std::string>()).second) {
      out.push_back(item);
    }
  }
  return out;
}

std::string one_of(const zelvo::json::JsonReader& body, const char* field, std::initializer_list<const char*> allowed,
                   const std::string& current) {
  // An absent field keeps the current value. A present one must equal an allowed option exactly,
  // or the whole request fails with 400.
  if (!body[field].present()) return current;
  const std::string value = body[field].string();
  for (const char* option : allowed) {
    if (value == option) return option;
  }
  throw http::HttpError{400, std::string(field) + " has an unknown value", "BAD_REQUEST"};
}

// The stored sidebar over the defaults. Members we do not know are kept;
// known ones of the wrong type read as their default.
json stored_sidebar(const Services& services, const json& stored) {
  json sidebar = default_sidebar();
  const auto saved = services.desktop_ui.reader(stored)["sidebar"];
  const json kept = saved.object_or_empty();
  // Saved members this code does not know are copied in first, so they survive a PUT that rewrites
  // the whole sidebar.
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!sidebar.contains(it.key())) sidebar[it.key()] = *it;
  }
  for (auto it = sidebar.begin(); it != sidebar.end(); ++it) {
    const auto field = saved[it.key()];
    // Known keys take the saved value only in the default's type. For example, a saved
    // projectSortBy of 5 reads as "updatedAt".
    if (it->is_array()) *it = field.array_or_empty();
    if (it->is_string()) *it = field.string_or(it->get<std::string>());
  }
  return sidebar;
}

}  // namespace

void add_desktop_ui_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/desktop-ui/preferences", [&services](http::Request&) {
    const json stored = services.desktop_ui.read();
    // exists tells the front end whether a sidebar object was ever saved, since the preferences
    // always come back filled with defaults.
    const bool exists = services.desktop_ui.reader(stored)["sidebar"].is_object();
    return http::json_response(200, {{"exists", exists}, {"preferences", {{"sidebar", stored_sidebar(services, stored)}}}});
  });

  router.add("PUT", "/api/desktop-ui/preferences/sidebar", [&services](http::Request& request) {
    const json request_body = http::parse_json_object(request);
    const zelvo::json::JsonReader body(request_body);
    json saved;
    // The merge reads and writes the same stored document inside update. saved carries the result
    // out for the answer.
    services.desktop_ui.update([&](json& stored) {
      json sidebar = stored_sidebar(services, stored);
      // A list is replaced wholesale only when the body names it; an omitted list stays as stored.
      for (const char* list : {"projectOrder", "pinnedProjects", "hiddenProjects"}) {
        if (body[list].present()) sidebar[list] = clean_list(body[list]);
      }
      sidebar["projectOrganization"] = one_of(body, "projectOrganization", {"project", "recentProject", "time"},
                                              sidebar["projectOrganization"].get<std::string>());
      sidebar["projectSortBy"] =
          one_of(body, "projectSortBy", {"createdAt", "updatedAt"}, sidebar["projectSortBy"].get<std::string>());
      stored["sidebar"] = sidebar;
      saved = sidebar;
    });
    return http::json_response(200, {{"sidebar", saved}});
  });
}

}  // namespace vesper::api
