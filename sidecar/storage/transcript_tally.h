#pragma once
// Which transcript lines are messages, counted the way the chat view shows
// them: an assistant message is written one block per line under one id, and
// those lines form one message. Other line types are bookkeeping.
//
// Threading: a MessageTally belongs to one caller.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace vesper::storage {

bool is_message_record(const nlohmann::json& record);
// True when `record` is a further block of `last`, the message before it.
bool continues_message(const nlohmann::json& last, const nlohmann::json& record);

struct MessageTally {
  std::size_t count = 0;
  nlohmann::json last;  // {type, id?} of the last message counted; null before the first

  void add(const nlohmann::json& record);
};

}  // namespace vesper::storage
