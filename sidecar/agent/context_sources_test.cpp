// The inspection's context analysis counts what the loop really sends.
#include "context_sources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/api_harness.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using vesper::testing::ApiHarness;

// Finds the entry with this id in the inspection's context categories, or returns null when no
// entry has it.
json category(const json& context, const std::string& id) {
  for (const auto& entry : context["categories"])
    if (entry["id"] == id) return entry;  // ids stay the same in every language
  return nullptr;
}

TEST(ContextSourcesTest, TheInspectionCountsTheSystemPromptToolsAndInstructionFiles) {
  ApiHarness api;
  const auto work_dir = api.home.path() / "work";
  // Large project rules show whether the instruction files are counted as memory or inside the
  // system prompt, since each bound below is 1000 tokens.
  const std::string project_rules(4000, 'p');
  vesper::testing::write_text(work_dir / "AGENTS.md", project_rules);
  vesper::testing::write_text(api.home.path() / "VESPER.md", "Prefer short answers.\n");
  const auto created = api.call("POST", "/api/sessions", json{{"workDir", work_dir.string()}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = ApiHarness::json_of(created)["sessionId"];

  // The hook is installed before the inspection call that reads it.
  provide_context_sources(*api.services);
  // includeContext=1 asks the inspection to add the context analysis to its answer.
  const auto answer = ApiHarness::json_of(api.call("GET", "/api/sessions/" + id + "/inspection?includeContext=1"));
  const auto& context = answer["context"];
  EXPECT_GT(category(context, "systemPrompt")["tokens"].get<int>(), 50) << context.dump();
  EXPECT_GT(category(context, "systemTools")["tokens"].get<int>(), 1000);
  // The instruction files count once, as memory, not again inside the prompt.
  EXPECT_GE(category(context, "memoryFiles")["tokens"].get<int>(), 1000);
  EXPECT_LT(category(context, "systemPrompt")["tokens"].get<int>(), 1000);
  json types = json::object();
  for (const auto& file : context["memoryFiles"]) types[file["path"].get<std::string>()] = file["type"];
  // The file in the home folder is expected as user memory and the one in the work folder as
  // project memory.
  EXPECT_EQ(types, (json{{(api.home.path() / "VESPER.md").string(), "user"}, {(work_dir / "AGENTS.md").string(), "project"}}));

  std::vector<std::string> tools;
  // The tool names are read from the status part of the answer, not from the context categories.
  for (const auto& tool : answer["status"]["tools"]) tools.push_back(tool["name"]);
  for (const char* expected : {"Read", "Bash", "Agent", "AskUserQuestion"})
    EXPECT_NE(std::find(tools.begin(), tools.end(), expected), tools.end()) << expected;
}

}  // namespace
}  // namespace vesper::agent
