#include "conversation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "agent_test_support.h"
#include "model.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// Fails its first turn the way a bug would (any exception type), answers the next.
class FaultyModel final : public Model {
 public:
  ModelResult respond(const ModelRequest&, ModelOutput& output, TurnControl&) override {
    const int call = calls_++;
    if (call == 0) throw std::logic_error("boom");
    if (call == 1) throw 42;
    output.text("recovered");
    return {};
  }
  std::string name(const std::string&) const override { return "faulty"; }

 private:
  std::atomic<int> calls_{0};
};

TEST(ConversationTest, AFaultInATurnEndsThatTurnWithAnErrorAndTheNextTurnRuns) {
  testing::ScratchDir scratch;
  FaultyModel model;
  SessionContext context{"s1", scratch.path(), scratch.path() / "s1.jsonl", true, {}};
  auto sink = std::make_shared<testing::RecordingSink>();
  Conversation conversation(context, model, scratch.path());
  conversation.add_sink(sink);

  for (std::size_t turn = 1; turn <= 2; ++turn) {
    conversation.submit(UserTurn{"go", json::array()});
    const json error = sink->wait_for_nth("error", turn);
    ASSERT_FALSE(error.is_null()) << "turn " << turn;
    EXPECT_EQ(error["code"], "INTERNAL_ERROR");
    // The message says what happened without the internals.
    EXPECT_EQ(error["message"].get<std::string>().find("boom"), std::string::npos);
  }
  conversation.submit(UserTurn{"go", json::array()});
  EXPECT_FALSE(sink->wait_for([](const json& frame) {
                      return frame.value("type", "") == "content_delta" && frame.value("text", "") == "recovered";
                    }).is_null());
  conversation.shutdown();
  // Each failed turn tells the client it is idle again, so it can send more.
  const auto frames = sink->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]["type"] != "error") continue;
    ASSERT_LT(i + 1, frames.size());
    EXPECT_EQ(frames[i + 1], (json{{"type", "status"}, {"state", "idle"}}));
  }
}

}  // namespace
}  // namespace vesper::agent
