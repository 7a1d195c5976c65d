// NotebookEdit: replace, insert or delete one cell of a Jupyter notebook.
#include "common/json_reader.h"
#include "file_change.h"
#include "tool_paths.h"
#include "tool_descriptor.h"
#include "util/random.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Jupyter keeps a cell's source as lines that end with "\n" (the last may not).
json source_lines(const std::string& text) {
  // Each piece ends just after its '\n', and the last piece may lack one: "a\nb" gives ["a\n",
  // "b"], "a\n" gives ["a\n"], and an empty text gives an empty array.
  json lines = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The index of the cell named by `cell_id`: its id, or "cell-N" / "N" for the N-th (0-based).
std::optional<std::size_t> find_cell(const json& cells, const std::string& cell_id) {
  // Ids are tried before positions, so a cell whose id is literally "3" wins over the cell at
  // position 3.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].is_object() && cells[i].value("id", json()).is_string() && cells[i]["id"] == cell_id) return i;
  }
  // rfind(…, 0) == 0 tests for the "cell-" prefix; without it the whole id is read as digits, so
  // "cell-2" and "2" both name index 2, while "cell-" leaves nothing and fails below.
  std::string digits = cell_id.rfind("cell-", 0) == 0 ? cell_id.substr(5) : cell_id;
  // Only plain digits pass, so "-1" and "+2", which stoul would accept, are refused; at most nine
  // digits keeps the value under 10^9, so stoul cannot throw out of range.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto index = std::stoul(digits);
  // An index past the end counts as not found, and the caller reports the cell count.
  if (index >= cells.size()) return std::nullopt;
  return index;
}

// Code cells also get a null execution_count and an empty outputs list; markdown cells get
// neither.
json new_cell(const std::string& type, const std::string& source, bool with_id) {
  json cell{{"cell_type", type}, {"metadata", json::object()}, {"source", source_lines(source)}};
  if (type == "code") {
    cell["execution_count"] = nullptr;
    cell["outputs"] = json::array();
  }
  // Only notebooks whose format carries cell ids get one: the first eight characters of a fresh
  // random UUID string.
  if (with_id) cell["id"] = vesper::util::random_uuid().substr(0, 8);
  return cell;
}

// Every check and the whole edit happen on the parsed copy, and the file is written once at the
// end, so any error returned before that leaves the notebook untouched.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto path = resolve_tool_path(context.work_dir, input["notebook_path"].string());
  const auto mode = input["edit_mode"].string_or("replace");
  if (mode != "replace" && mode != "insert" && mode != "delete") {
    return tool_error("edit_mode must be \"replace\", \"insert\" or \"delete\".");
  }
  const auto cell_type = input["cell_type"].optional_string();
  if (cell_type && *cell_type != "code" && *cell_type != "markdown") {
    return tool_error("cell_type must be \"code\" or \"markdown\".");
  }
  const auto cell_id = input["cell_id"].optional_string();
  // Delete never reads new_source, so it may be left out there.
  const auto new_source = mode == "delete" ? std::string() : input["new_source"].string();

  FileBefore before;
  // The FileBefore filled here is handed back to write_change when the edited notebook is written.
  if (auto error = read_before_change(path, before)) return tool_error(*error);
  if (!before.exists) return tool_error("Notebook does not exist: " + path.string());
  auto parsed = zelvo::json::parse(before.text, zelvo::json::kStoredFileMaxDepth);
  // Anything that is not an object with a "cells" array is refused, including a parse that hit the
  // depth limit.
  if (!parsed.ok() || !parsed.value.is_object() || !parsed.value.contains("cells") || !parsed.value["cells"].is_array()) {
    return tool_error(path.string() + " is not a Jupyter notebook (no \"cells\" list).");
  }
  json notebook = std::move(parsed.value);
  // A reference into the notebook, so edits to cells show up in the dump that is written.
  json& cells = notebook["cells"];
  // Cell ids exist from nbformat 4.5 on: 4.4 gives false, 4.5 and 5.0 give true, and a missing
  // nbformat reads as 0, so false.
  const bool ids = notebook.value("nbformat", 0) > 4 || (notebook.value("nbformat", 0) == 4 && notebook.value("nbformat_minor", 0) >= 5);

  std::optional<std::size_t> index;
  // A given cell_id must resolve in every mode; without one, only insert may go on, and it inserts
  // at the top.
  if (cell_id) {
    index = find_cell(cells, *cell_id);
    if (!index) return tool_error("No cell \"" + *cell_id + "\" in the notebook (it has " + std::to_string(cells.size()) + " cells).");
  } else if (mode != "insert") {
    return tool_error("cell_id is required to " + mode + " a cell.");
  }

  std::string done;
  if (mode == "insert") {
    // After the named cell, or at the top.
    const std::size_t at = index ? *index + 1 : 0;
    cells.insert(cells.begin() + std::ptrdiff_t(at), new_cell(cell_type.value_or("code"), new_source, ids));
    done = "Inserted a " + cell_type.value_or("code") + " cell at position " + std::to_string(at);
  } else if (mode == "delete") {
    // index is set here, because delete without a cell_id has already returned.
    cells.erase(cells.begin() + std::ptrdiff_t(*index));
    done = "Deleted cell " + *cell_id;
  } else {
    json& cell = cells[*index];
    if (!cell.is_object()) return tool_error("Cell " + *cell_id + " is not an object.");
    // The source is replaced whatever the cell's type.
    cell["source"] = source_lines(new_source);
    // A type change to markdown drops the code-only fields; a change to code gets them from the
    // block below.
    if (cell_type && cell.value("cell_type", "") != *cell_type) {
      cell["cell_type"] = *cell_type;
      if (*cell_type == "markdown") {
        cell.erase("outputs");
        cell.erase("execution_count");
      }
    }
    // Every code cell that is replaced, including one just turned from markdown, ends up with no
    // outputs and a null count.
    if (cell.value("cell_type", "") == "code") {
      // Old outputs no longer belong to the new source.
      cell["outputs"] = json::array();
      cell["execution_count"] = nullptr;
    }
    done = "Replaced the source of cell " + *cell_id;
  }
  // dump(1) indents by one space, and a final newline is added; a failed write is returned as the
  // tool's error.
  if (auto error = write_change(context, before, notebook.dump(1) + "\n")) return tool_error(*error);
  // cellCount is the count after the edit.
  return tool_text(done + " in " + display_path(context.work_dir, path) + ".",
                   json{{"notebookPath", path.string()}, {"editMode", mode}, {"cellCount", cells.size()}});
}

}  // namespace

// Built once on first call as a function-local static; the schema requires only notebook_path, and
// run does the work.
const ToolDescriptor& notebook_edit_tool() {
  static const ToolDescriptor descriptor{
      "NotebookEdit",
      "Changes one cell of a Jupyter notebook (.ipynb): replaces its source, inserts a new cell after it (or at the "
      "top without cell_id), or deletes it. Cells are named by their id, or by position as \"cell-0\", \"cell-1\", "
      "... Replacing a code cell clears its outputs.",
      object_schema(
          {{"notebook_path", string_field("The notebook: absolute, or relative to the working folder.")},
           {"cell_id", string_field("The cell's id, or \"cell-N\" for the N-th cell counting from 0.")},
           {"new_source", string_field("The new source of the cell (not needed to delete).")},
           {"cell_type", {{"type", "string"}, {"enum", {"code", "markdown"}},
                          {"description", "The cell type; new cells are code cells unless set, replaced cells keep their type unless set."}}},
           {"edit_mode", {{"type", "string"}, {"enum", {"replace", "insert", "delete"}},
                          {"description", "What to do (default replace)."}}}},
          {"notebook_path"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
