// A scratch working folder for tool tests, and running tools in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "tools.h"

namespace vesper::agent::testing {

class ToolTest : public ::testing::Test {
 protected:
  ToolTest();
  ToolOutcome run(std::string_view tool, const nlohmann::json& input);
  // The outcome's text; fails the test when the outcome is an error (or is not text).
  std::string text_of(std::string_view tool, const nlohmann::json& input);
  std::string error_of(std::string_view tool, const nlohmann::json& input);
  std::filesystem::path write(const std::string& relative, const std::string& content);
  std::string content(const std::string& relative) const;
  // Runs `git` in the working folder; fails the test when it fails.
  void git(const std::string& arguments);

  ScratchDir scratch;
  std::filesystem::path work;
  ToolContext context;
  std::vector<std::filesystem::path> changed;  // what before_change was told, in order
};

}  // namespace vesper::agent::testing
