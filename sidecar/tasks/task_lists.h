#pragma once
// The agent's task lists: one list per conversation (the list id is the
// session id), changed by the agent's task tools (`TodoWrite`, `TaskCreate`,
// `TaskUpdate`, `TaskGet`, `TaskList`) and read by the task endpoints.
// Stored as "tasks/<list id>.json" under the agent home.
//
// Any thread: every instance over any folder shares one lock, so the agent's
// store and the server's store never interleave a read-modify-write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::tasks {

// Letters, digits, ".", "_" and "-", at most 128, not only dots: safe as a file name.
bool valid_list_id(std::string_view id);
bool is_task_tool(std::string_view tool_name);

struct ToolRun {
  nlohmann::json content;  // what the model reads
  bool is_error = false;
  std::optional<nlohmann::json> structured;
};

class TaskLists {
 public:
  explicit TaskLists(std::filesystem::path dir);

  // Task records {id, subject, description, activeForm, status, blocks,
  // blockedBy, taskListId, owner}; empty for an unknown list.
  nlohmann::json tasks(const std::string& list_id) const;
  // Ids of the lists that hold tasks.
  std::vector<std::string> list_ids() const;
  void clear(const std::string& list_id);

  // Applies one task tool call to the list; bad input gives an error run and
  // changes nothing.
  ToolRun run_tool(const std::string& list_id, std::string_view tool_name, const nlohmann::json& input);

 private:
  std::filesystem::path file_for(const std::string& list_id) const;
  nlohmann::json read_locked(const std::string& list_id) const;
  void write_locked(const std::string& list_id, const nlohmann::json& tasks) const;

  std::filesystem::path dir_;
};

}  // namespace vesper::tasks
