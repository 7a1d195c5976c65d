// The agent's task lists (one per conversation; the list id is the session id).

#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

namespace {

std::string checked_list_id(const http::Request& request) {
  const std::string& id = request.params.at("listId");
  if (!tasks::valid_list_id(id)) throw http::HttpError{400, "Invalid task list id: " + id, "BAD_REQUEST"};
  return id;
}

}  // namespace

void add_task_routes(http::Router& router, Services& services) {
  // A conversation that never used a task tool has an empty list, not a missing one:
  // the page asks before the agent has written anything.
  router.add("GET", "/api/tasks/lists/{listId}", [&services](http::Request& request) {
    return http::json_response(200, {{"tasks", services.tasks.tasks(checked_list_id(request))}});
  });

  router.add("POST", "/api/tasks/lists/{listId}/reset", [&services](http::Request& request) {
    services.tasks.clear(checked_list_id(request));
    return http::json_response(200, {{"ok", true}, {"tasks", json::array()}});
  });

  router.add("GET", "/api/tasks/lists/{listId}/{taskId}", [&services](http::Request& request) {
    const std::string& task_id = request.params.at("taskId");
    for (const json& task : services.tasks.tasks(checked_list_id(request))) {
      if (task["id"] == task_id) return http::json_response(200, {{"task", task}});
    }
    throw http::HttpError{404, "Task not found: " + task_id, "NOT_FOUND"};
  });

  router.add("GET", "/api/tasks/lists", [&services](http::Request&) {
    json lists = json::array();
    for (const std::string& id : services.tasks.list_ids()) {
      lists.push_back({{"taskListId", id}, {"tasks", services.tasks.tasks(id)}});
    }
    return http::json_response(200, {{"lists", lists}});
  });

  router.add("GET", "/api/tasks", [&services](http::Request&) {
    json all = json::array();
    for (const std::string& id : services.tasks.list_ids()) {
      for (json& task : services.tasks.tasks(id)) all.push_back(std::move(task));
    }
    return http::json_response(200, {{"tasks", all}});
  });
}

}  // namespace vesper::api
