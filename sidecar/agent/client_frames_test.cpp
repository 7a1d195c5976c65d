/*
 * Checks parse_client_frame's outcome for fixed inputs: the rejection code each malformed frame
 * gets, that every frame the client sends is accepted, and that a runtime config's fields arrive
 * intact.
 */
#include "client_frames.h"

#include <gtest/gtest.h>

namespace vesper::agent {
namespace {

// Gives "" for an accepted frame, since every rejection carries a non-empty code.
std::string rejection_code(std::string_view text) {
  const auto parsed = parse_client_frame(text);
  const auto* rejection = std::get_if<FrameRejection>(&parsed);
  return rejection ? rejection->code : "";
}

TEST(ClientFramesTest, RejectsMalformedFramesWithTheirCodes) {
  // Shape errors are PARSE_ERROR, an unknown type is UNKNOWN_TYPE, and any field of the wrong type
  // or value is BAD_REQUEST, including a null providerId that comes with no modelId.
  const std::pair<const char*, const char*> cases[] = {
      {"", "PARSE_ERROR"},
      {"[1,2]", "PARSE_ERROR"},
      {R"({"kind":"ping"})", "PARSE_ERROR"},
      {R"({"type":7})", "PARSE_ERROR"},
      {R"({"type":"pong"})", "UNKNOWN_TYPE"},
      {R"({"type":"user_message","content":5})", "BAD_REQUEST"},
      {R"({"type":"user_message","content":"hi","attachments":{}})", "BAD_REQUEST"},
      {R"({"type":"user_message","content":"  ","attachments":[]})", "BAD_REQUEST"},
      {R"({"type":"permission_response","requestId":"r","allowed":"yes"})", "BAD_REQUEST"},
      {R"({"type":"permission_response","requestId":"r","allowed":true,"updatedInput":[]})", "BAD_REQUEST"},
      {R"({"type":"computer_use_permission_response","requestId":"r"})", "BAD_REQUEST"},
      {R"({"type":"set_permission_mode","mode":"yolo"})", "BAD_REQUEST"},
      {R"({"type":"set_runtime_config","providerId":3,"modelId":"m"})", "BAD_REQUEST"},
      {R"({"type":"set_runtime_config","providerId":null})", "BAD_REQUEST"},
  };
  // Each case prints its input text on failure.
  for (const auto& [text, code] : cases) EXPECT_EQ(rejection_code(text), code) << text;
}

TEST(ClientFramesTest, AcceptsEveryFrameTheClientSends) {
  // These include empty content with an image attachment and a null providerId, both of which must
  // pass.
  const char* accepted[] = {
      R"({"type":"ping"})",
      R"({"type":"prewarm_session"})",
      R"({"type":"stop_generation"})",
      R"({"type":"user_message","content":"hi","attachments":[]})",
      R"({"type":"user_message","content":"","attachments":[{"type":"image","data":"data:image/png;base64,AA=="}]})",
      R"({"type":"permission_response","requestId":"r","allowed":false})",
      R"({"type":"permission_response","requestId":"r","allowed":true,"rule":"always","updatedInput":{"a":1}})",
      R"({"type":"computer_use_permission_response","requestId":"r","response":{"userConsented":false}})",
      R"({"type":"set_permission_mode","mode":"acceptEdits"})",
      R"({"type":"set_runtime_config","providerId":null,"modelId":"m"})",
      R"({"type":"set_runtime_config","providerId":"openai-official","modelId":"m"})",
  };
  for (const auto* text : accepted) EXPECT_EQ(rejection_code(text), "") << text;

  // Beyond accepting the frame, the provider and model strings must come through unchanged.
  const auto parsed = parse_client_frame(R"({"type":"set_runtime_config","providerId":"p1","modelId":"m1"})");
  const auto& config = std::get<RuntimeConfigFrame>(std::get<ClientFrame>(parsed));
  EXPECT_EQ(config.provider_id, "p1");
  EXPECT_EQ(config.model_id, "m1");
}

}  // namespace
}  // namespace vesper::agent
