// Sidebar preferences mirrored from the front end.

#include <algorithm>
#include <set>

#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

namespace {

json default_sidebar() {
  return {{"projectOrder", json::array()},
          {"pinnedProjects", json::array()},
          {"hiddenProjects", json::array()},
          {"projectOrganization", "recentProject"},
          {"projectSortBy", "updatedAt"}};
}

// Non-empty texts only, duplicates removed, order kept.
json clean_list(const json& value, const char* field) {
  if (!value.is_array()) throw http::HttpError{400, std::string("Field ") + field + " must be a list", "BAD_REQUEST"};
  json out = json::array();
  std::set<std::string> seen;
  for (const json& item : value) {
    if (item.is_string() && !item.get<std::string>().empty() && seen.insert(item.get<std::string>()).second) {
      out.push_back(item);
    }
  }
  return out;
}

std::string one_of(const json& body, const char* field, std::initializer_list<const char*> allowed, const std::string& current) {
  if (!body.contains(field)) return current;
  if (body[field].is_string()) {
    for (const char* option : allowed) {
      if (body[field] == option) return option;
    }
  }
  throw http::HttpError{400, std::string("Field ") + field + " has an unknown value", "BAD_REQUEST"};
}

}  // namespace

void add_desktop_ui_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/desktop-ui/preferences", [&services](http::Request&) {
    const json stored = services.desktop_ui.read();
    const bool exists = stored.contains("sidebar") && stored["sidebar"].is_object();
    json sidebar = default_sidebar();
    if (exists) sidebar.update(stored["sidebar"]);
    return http::json_response(200, {{"exists", exists}, {"preferences", {{"sidebar", sidebar}}}});
  });

  router.add("PUT", "/api/desktop-ui/preferences/sidebar", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    json saved;
    services.desktop_ui.update([&](json& stored) {
      json sidebar = stored.contains("sidebar") && stored["sidebar"].is_object() ? stored["sidebar"] : default_sidebar();
      for (const char* list : {"projectOrder", "pinnedProjects", "hiddenProjects"}) {
        if (body.contains(list)) sidebar[list] = clean_list(body[list], list);
      }
      sidebar["projectOrganization"] = one_of(body, "projectOrganization", {"project", "recentProject", "time"},
                                              sidebar.value("projectOrganization", "recentProject"));
      sidebar["projectSortBy"] =
          one_of(body, "projectSortBy", {"createdAt", "updatedAt"}, sidebar.value("projectSortBy", "updatedAt"));
      stored["sidebar"] = sidebar;
      saved = sidebar;
    });
    return http::json_response(200, {{"sidebar", saved}});
  });
}

}  // namespace vesper::api
