/*
 * Applies the agent's task tools to task lists kept as one JSON file per list id under the folder
 * given to TaskLists. run_tool takes the process-wide lock and loads the list through read_locked,
 * which rebuilds every stored record so only known, well-formed fields come back. It then passes
 * the array to one tool function, and writes it back through write_locked only when the run is not
 * an error and the array changed. The tool functions only edit the in-memory array and build a
 * ToolRun, and each refusal returns before the array is touched. An empty list deletes its file,
 * so list_ids reports only lists that hold tasks.
 */
#include "tasks/task_lists.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "storage/stored_json.h"

namespace vesper::tasks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One function-local static shared by every TaskLists instance whatever its folder, built on first
// use.
std::mutex& files_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A refusal has the message as content, is_error set and no structured part; run_tool never writes
// after an error run.
ToolRun refused(const std::string& message) { return {json(message), true, std::nullopt}; }

// A missing field, or one that is a number or null, reads as "", so callers treat all of these
// like an absent field.
std::string text(const json& input, const char* field) {
  return input.contains(field) && input[field].is_string() ? input[field].get<std::string>() : std::string();
}

// Ids arrive as text or as numbers.
std::string id_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // An integer 4 becomes "4", so a taskId of 4 and of "4" find the same task; floats, booleans and
  // objects give "", which callers refuse or skip.
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return {};
}

// Anything but the two named states, such as "" or "whatever", falls back to "pending"; "deleted"
// is handled only by task_update.
std::string status_of(const std::string& requested) {
  return requested == "in_progress" || requested == "completed" ? requested : "pending";
}

// Every task starts with all nine fields, so later code can index "blocks" and "blockedBy" as
// arrays without checks.
json new_task(const std::string& list_id, const std::string& id, const std::string& subject) {
  return {{"id", id},       {"subject", subject}, {"description", ""}, {"activeForm", ""}, {"status", "pending"},
          {"blocks", json::array()}, {"blockedBy", json::array()}, {"taskListId", list_id}, {"owner", ""}};
}

// Exact string match on "id"; gives tasks.end() when no task has it.
json::iterator find_task(json& tasks, const std::string& id) {
  return std::find_if(tasks.begin(), tasks.end(), [&](const json& task) { return task.value("id", "") == id; });
}

// One more than the highest all-digit id; ids with other characters, or of 18 digits or more (so
// stoll cannot overflow), are ignored. Ids "1", "3", "x" give "4", and an empty list gives "1".
std::string next_id(const json& tasks) {
  long long highest = 0;
  for (const json& task : tasks) {
    const std::string id = task.value("id", "");
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() < 18) {
      highest = std::max(highest, std::stoll(id));
    }
  }
  return std::to_string(highest + 1);
}

// Each value is turned into text by id_of, and empty or already present ids are skipped, so {"2",
// 2} adds "2" once; input that is not an array adds nothing.
void add_ids(json& list, const json& extra) {
  if (!extra.is_array()) return;
  for (const json& value : extra) {
    const std::string id = id_of(value);
    if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
}

// For example "#4 [in_progress] Test".
std::string summary_line(const json& task) {
  return "#" + task.value("id", "") + " [" + task.value("status", "pending") + "] " + task.value("subject", "");
}

// TodoWrite replaces the whole list; its items are numbered in order.
ToolRun todo_write(const std::string& list_id, json& tasks, const json& input) {
  if (!input.contains("todos") || !input["todos"].is_array()) return refused("TodoWrite needs a \"todos\" list.");
  json next = json::array();
  for (const json& todo : input["todos"]) {
    const std::string content = todo.is_object() ? text(todo, "content") : std::string();
    if (content.empty()) return refused("Every todo needs a text \"content\".");
    json task = new_task(list_id, std::to_string(next.size() + 1), content);
    task["status"] = status_of(text(todo, "status"));
    task["activeForm"] = text(todo, "activeForm");
    next.push_back(std::move(task));
  }
  // Kept only for the structured result, which pairs the old and new lists.
  const json old = tasks;
  tasks = next;
  return {json("Todos have been modified successfully. Keep using the todo list to track your progress."), false,
          json{{"oldTodos", old}, {"newTodos", next}}};
}

ToolRun task_create(const std::string& list_id, json& tasks, const json& input) {
  const std::string subject = text(input, "subject");
  if (subject.empty()) return refused("TaskCreate needs a text \"subject\".");
  // The id comes from next_id over the current list, and taskListId records which list the task
  // belongs to.
  json task = new_task(list_id, next_id(tasks), subject);
  task["description"] = text(input, "description");
  task["activeForm"] = text(input, "activeForm");
  task["owner"] = text(input, "owner");
  tasks.push_back(task);
  return {json("Task #" + task["id"].get<std::string>() + " created successfully: " + subject), false,
          json{{"task", {{"id", task["id"]}, {"subject", subject}}}}};
}

// The id and status are both checked before any change, so a refusal leaves the task untouched.
ToolRun task_update(json& tasks, const json& input) {
  const std::string id = input.contains("taskId") ? id_of(input["taskId"]) : std::string();
  if (id.empty()) return refused("TaskUpdate needs a \"taskId\".");
  const auto found = find_task(tasks, id);
  if (found == tasks.end()) return refused("Task #" + id + " does not exist.");
  const std::string status = text(input, "status");
  if (!status.empty() && status != "pending" && status != "in_progress" && status != "completed" && status != "deleted") {
    return refused("Unknown status \"" + status + "\".");
  }
  if (status == "deleted") {
    // Erasing invalidates `found`; the loop below then removes the deleted id from every other
    // task's links.
    tasks.erase(found);
    for (json& task : tasks) {
      for (const char* links : {"blocks", "blockedBy"}) {
        json kept = json::array();
        // Links are stored as strings by add_ids, so comparing each one with the string id catches
        // every reference.
        for (const json& link : task[links]) if (link != id) kept.push_back(link);
        task[links] = kept;
      }
    }
    return {json("Task #" + id + " deleted."), false, json{{"success", true}, {"taskId", id}}};
  }
  json& task = *found;
  std::vector<std::string> changed;
  // The comma operator ties both steps to the condition: the field is set and named as changed
  // only together.
  if (!status.empty()) task["status"] = status, changed.push_back("status");
  for (const char* field : {"subject", "description", "activeForm", "owner"}) {
    // A field that is present but not a string is ignored and not reported as changed.
    if (input.contains(field) && input[field].is_string()) task[field] = input[field], changed.push_back(field);
  }
  // "blocks" is listed as changed whenever the key is present, whether or not add_ids appended
  // anything.
  if (input.contains("addBlocks")) add_ids(task["blocks"], input["addBlocks"]), changed.push_back("blocks");
  if (input.contains("addBlockedBy")) add_ids(task["blockedBy"], input["addBlockedBy"]), changed.push_back("blockedBy");
  std::string list;
  // Joins the names, e.g. "status, blockedBy", giving "Updated task #4 status, blockedBy".
  for (const std::string& name : changed) list += (list.empty() ? "" : ", ") + name;
  return {json("Updated task #" + id + (list.empty() ? "" : " " + list)), false,
          json{{"success", true}, {"taskId", id}, {"updatedFields", changed}}};
}

ToolRun task_get(json& tasks, const json& input) {
  const std::string id = input.contains("taskId") ? id_of(input["taskId"]) : std::string();
  const auto found = find_task(tasks, id);
  // An empty id never matches a task, because read_locked drops records without an id, so both
  // cases give the same refusal.
  if (id.empty() || found == tasks.end()) return refused("Task #" + id + " does not exist.");
  std::string content = summary_line(*found);
  // The description goes on a second line only when it is not empty.
  if (!found->value("description", "").empty()) content += "\n" + found->value("description", "");
  return {json(content), false, json{{"task", *found}}};
}

ToolRun task_list(const json& tasks) {
  std::string content;
  for (const json& task : tasks) content += (content.empty() ? "" : "\n") + summary_line(task);
  // Content is one summary line per task, or "No tasks."; the structured part carries the full
  // records.
  return {json(content.empty() ? "No tasks." : content), false, json{{"tasks", tasks}}};
}

}  // namespace

bool valid_list_id(std::string_view id) {
  // Ids made only of dots, such as "." and "..", name folders rather than files, so they are
  // refused before the character check.
  if (id.empty() || id.size() > 128 || id.find_first_not_of('.') == std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // The allowed characters exclude "/", "\\", "%" and spaces, so "a/b" or "%2e%2e" can never
    // form a path outside dir_.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

bool is_task_tool(std::string_view name) {
  // Exact, case-sensitive names.
  return name == "TodoWrite" || name == "TaskCreate" || name == "TaskUpdate" || name == "TaskGet" || name == "TaskList";
}

TaskLists::TaskLists(fs::path dir) : dir_(std::move(dir)) {}

// "session-1" maps to dir_/"session-1.json"; callers check the id with valid_list_id first.
fs::path TaskLists::file_for(const std::string& list_id) const { return dir_ / (list_id + ".json"); }

// Caller holds files_mutex. An invalid id gives an empty list, and when load_stored_json yields no
// value an empty object stands in, which also gives an empty list.
json TaskLists::read_locked(const std::string& list_id) const {
  if (!valid_list_id(list_id)) return json::array();
  const json stored =
      storage::load_stored_json(file_for(list_id), storage::StoredFileReports::console()).value.value_or(json::object());
  json tasks = json::array();
  if (!stored.is_object() || !stored.contains("tasks") || !stored["tasks"].is_array()) return tasks;
  // Stored by us, but a hand edit must not break the page: only well-formed records come back.
  for (const json& item : stored["tasks"]) {
    // Records that are not objects, or whose id is neither text nor an integer, are dropped.
    if (!item.is_object() || id_of(item.value("id", json())).empty()) continue;
    json task = new_task(list_id, id_of(item["id"]), text(item, "subject"));
    for (const char* field : {"description", "activeForm", "owner"}) task[field] = text(item, field);
    task["status"] = status_of(text(item, "status"));
    // Links pass through add_ids again, so duplicates and values that are not ids are dropped here
    // as well.
    for (const char* links : {"blocks", "blockedBy"}) add_ids(task[links], item.value(links, json::array()));
    tasks.push_back(std::move(task));
  }
  return tasks;
}

void TaskLists::write_locked(const std::string& list_id, const json& tasks) const {
  // An empty list removes the file, and the error is ignored, so clearing a list that has no file
  // does nothing.
  if (tasks.empty()) {
    std::error_code ignored;
    fs::remove(file_for(list_id), ignored);
    return;
  }
  storage::save_stored_json(file_for(list_id), {{"tasks", tasks}});
}

json TaskLists::tasks(const std::string& list_id) const {
  std::lock_guard lock(files_mutex());
  return read_locked(list_id);
}

std::vector<std::string> TaskLists::list_ids() const {
  std::lock_guard lock(files_mutex());
  std::vector<std::string> ids;
  std::error_code error;
  // The error_code overloads stop the loop without throwing, e.g. when the folder does not exist
  // yet, which gives an empty result.
  for (auto it = fs::directory_iterator(dir_, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string id = it->path().stem().string();
    // "session-1.json" gives "session-1"; other extensions and invalid stems are skipped.
    if (it->path().extension() == ".json" && valid_list_id(id)) ids.push_back(id);
  }
  // Sorted so callers see a stable order, whatever order the directory yields.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void TaskLists::clear(const std::string& list_id) {
  if (!valid_list_id(list_id)) return;
  std::lock_guard lock(files_mutex());
  // Writing an empty array deletes the list's file.
  write_locked(list_id, json::array());
}

ToolRun TaskLists::run_tool(const std::string& list_id, std::string_view tool_name, const json& input) {
  // Both checks run before the lock, so bad calls never touch the files.
  if (!valid_list_id(list_id)) return refused("This conversation has no task list.");
  if (!input.is_object()) return refused("The tool input must be an object.");
  std::lock_guard lock(files_mutex());
  json tasks = read_locked(list_id);
  // A copy to compare against after the tool runs; TaskGet and TaskList never change `tasks`, so
  // they never write.
  const json before = tasks;
  ToolRun run = tool_name == "TodoWrite"    ? todo_write(list_id, tasks, input)
                : tool_name == "TaskCreate" ? task_create(list_id, tasks, input)
                : tool_name == "TaskUpdate" ? task_update(tasks, input)
                : tool_name == "TaskGet"    ? task_get(tasks, input)
                : tool_name == "TaskList"   ? task_list(tasks)
                                            : refused("Not a task tool: " + std::string(tool_name));
  // A TaskUpdate that sets nothing, or sets a field to its current value, leaves tasks equal to
  // `before` and skips the write.
  if (!run.is_error && tasks != before) write_locked(list_id, tasks);
  return run;
}

}  // namespace vesper::tasks
