#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "api/model_prices.h"
#include "storage/agent_home.h"
#include "testing/api_harness.h"

namespace vesper::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;

json body(const http::Response& response) { return ApiHarness::json_of(response); }

class InspectionApiTest : public ::testing::Test {
 protected:
  InspectionApiTest() {
    session = body(api.call("POST", "/api/sessions", json{{"workDir", project.path().string()}}.dump()))["sessionId"];
    std::ofstream out(api.services->sessions.find(session)->transcript_path, std::ios::app);
    const auto text = [](const std::string& value) { return json::array({{{"type", "text"}, {"text", value}}}); };
    for (const json& record : {
             json{{"id", "u1"}, {"type", "user"}, {"content", "hello"}, {"timestamp", "2026-01-01T00:00:00.000Z"}},
             json{{"id", "a1"}, {"type", "assistant"}, {"model", "claude-sonnet-4-5"}, {"content", text("hi there")},
                  {"timestamp", "2026-01-01T00:00:10.000Z"}},
             json{{"type", "usage"},
                  {"usage", {{"input_tokens", 1000}, {"output_tokens", 200}, {"cache_read_input_tokens", 5000},
                             {"cache_creation_input_tokens", 300}}},
                  {"timestamp", "2026-01-01T00:00:12.000Z"}},
             json{{"id", "u2"}, {"type", "user"}, {"content", "search"}, {"timestamp", "2026-01-01T00:01:00.000Z"}},
             json{{"id", "a2"}, {"type", "assistant"}, {"model", "mystery-model"}, {"content", text("found")},
                  {"timestamp", "2026-01-01T00:01:30.500Z"}},
             json{{"type", "usage"},
                  {"usage", {{"input_tokens", 100}, {"output_tokens", 50}, {"server_tool_use", {{"web_search_requests", 2}}}}},
                  {"timestamp", "2026-01-01T00:01:40.000Z"}},
         })
      out << record.dump() << "\n";
  }

  json inspect(const std::string& query = "") {
    const auto response = api.call("GET", "/api/sessions/" + session + "/inspection" + query);
    EXPECT_EQ(response.status, 200) << response.body;
    return body(response);
  }

  ApiHarness api;
  testing::TempDir project;
  std::string session;
};

TEST_F(InspectionApiTest, UsageAndCostFromTheTranscript) {
  const auto answer = inspect("?includeContext=0");
  EXPECT_EQ(answer["active"], false);
  EXPECT_EQ(answer["status"]["sessionId"], session);
  EXPECT_EQ(answer["status"]["workDir"], project.path().string());
  EXPECT_EQ(answer["status"]["permissionMode"], "default");
  EXPECT_EQ(answer["status"]["model"], "mystery-model");
  EXPECT_FALSE(answer.contains("context"));

  const auto& usage = answer["usage"];
  EXPECT_EQ(usage["source"], "transcript");
  EXPECT_EQ(usage["totalInputTokens"], 1100);
  EXPECT_EQ(usage["totalOutputTokens"], 250);
  EXPECT_EQ(usage["totalCacheReadInputTokens"], 5000);
  EXPECT_EQ(usage["totalCacheCreationInputTokens"], 300);
  EXPECT_EQ(usage["totalWebSearchRequests"], 2);
  EXPECT_EQ(usage["totalAPIDuration"], 52);  // 12 s + 40 s of turns
  EXPECT_EQ(usage["totalDuration"], 100);
  // Sonnet: 1000 × $3 + 200 × $15 + 300 cache writes × $3.75 + 5000 cache reads × $0.30, per million.
  EXPECT_EQ(usage["costDisplay"], "$0.0086");
  EXPECT_EQ(usage["hasUnknownModelCost"], true);
  ASSERT_EQ(usage["models"].size(), 2u);
  EXPECT_EQ(usage["models"][0]["model"], "claude-sonnet-4-5");
  EXPECT_EQ(usage["models"][0]["cacheReadInputTokens"], 5000);
  EXPECT_EQ(usage["models"][0]["contextWindow"], 200000);

  fs::create_directories(storage::agent_settings_file(api.home.path()).parent_path());
  std::ofstream(storage::agent_settings_file(api.home.path()))
      << R"({"modelPrices": {"mystery-model": {"input": 1, "output": 2, "contextWindow": 32000}}})";
  const auto priced = inspect()["usage"];
  EXPECT_EQ(priced["hasUnknownModelCost"], false);
  EXPECT_EQ(priced["costDisplay"], "$0.0088");
  EXPECT_EQ(priced["models"][1]["contextWindow"], 32000);
}

TEST_F(InspectionApiTest, ContextAnalysisForTheSessionModel) {
  ASSERT_EQ(api.call("PUT", "/api/settings/user", json{{"language", "english"}}.dump()).status, 200);
  const auto answer = inspect("?includeContext=1&contextOnly=1");
  EXPECT_FALSE(answer.contains("usage")) << "the context tab asks for the context alone";
  ASSERT_TRUE(answer["context"].is_object());
  const auto& context = answer["context"];
  EXPECT_EQ(context["model"], "mystery-model");
  EXPECT_EQ(context["rawMaxTokens"], 200000);
  EXPECT_EQ(context["apiUsage"]["input_tokens"], 100);
  std::uint64_t visible = 0;
  std::map<std::string, json> by_name;
  for (const auto& category : context["categories"]) {
    by_name[category["name"]] = category;
    if (!category["isDeferred"].get<bool>()) visible += category["tokens"].get<std::uint64_t>();
  }
  EXPECT_EQ(visible, context["totalTokens"].get<std::uint64_t>());
  EXPECT_GT(by_name["Messages"]["tokens"].get<int>(), 0);
  EXPECT_EQ(by_name["Autocompact buffer"]["tokens"], 40000);
  EXPECT_EQ(by_name["Free space"]["tokens"].get<std::uint64_t>(), 200000 - 40000 - visible);
  EXPECT_GT(context["messageBreakdown"]["assistantMessageTokens"].get<int>(), 0);

  EXPECT_EQ(api.call("GET", "/api/sessions/missing/inspection").status, 404);
}

// Category names follow the reply-language setting, like every text the server writes.
TEST_F(InspectionApiTest, ContextCategoriesSpeakTheReplyLanguage) {
  struct Case {
    json settings;
    std::vector<std::string> names;
  };
  const std::vector<std::string> english{"System prompt", "System tools", "Memory files",
                                         "Messages",      "Free space",   "Autocompact buffer"};
  const std::vector<std::string> chinese{"系统提示词", "系统工具", "记忆文件", "消息", "可用空间", "自动压缩预留"};
  const Case cases[] = {
      {json::object(), chinese},
      {json{{"language", "english"}}, english},
      {json{{"language", "chinese"}}, chinese},
      {json{{"language", "french"}}, english},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.settings.dump());
    ASSERT_EQ(api.call("PUT", "/api/settings/user", test.settings.dump()).status, 200);
    if (test.settings.empty()) api.services->user_settings.update([](json& all) { all.erase("language"); });
    std::vector<std::string> names;
    std::vector<std::string> ids;
    const json answer = inspect("?includeContext=1&contextOnly=1");  // the loop must not outlive the answer
    for (const auto& category : answer["context"]["categories"]) {
      names.push_back(category["name"]);
      ids.push_back(category["id"]);
    }
    EXPECT_EQ(names, test.names);
    // Ids do not change with the language.
    EXPECT_EQ(ids, (std::vector<std::string>{"systemPrompt", "systemTools", "memoryFiles", "messages", "freeSpace",
                                             "autocompactBuffer"}));
  }
}

TEST(ModelPricesTest, LongestPrefixWinsAndVendorPrefixIsIgnored) {
  const auto table = PriceTable::with_defaults();
  EXPECT_DOUBLE_EQ(table.lookup("claude-opus-4-5-20251101").price->input, 5);
  EXPECT_DOUBLE_EQ(table.lookup("anthropic/claude-opus-4-1").price->input, 15);
  EXPECT_DOUBLE_EQ(table.lookup("GPT-4o-mini").price->output, 0.6);
  EXPECT_FALSE(table.lookup("llama-3").price);
  EXPECT_EQ(format_cost(1.234), "$1.23");
  EXPECT_EQ(format_cost(0), "$0.0000");
}

}  // namespace
}  // namespace vesper::api
