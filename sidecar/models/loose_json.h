#pragma once
// Reading what a model service or a proxy client sent: a wrong type reads
// as absent instead of throwing, because one odd field must not cost a
// whole streamed answer.

#include <string>
#include <string_view>

#include "common/json_reader.h"

namespace vesper::models {

inline zelvo::json::JsonReader loose(const nlohmann::json& value) {
  return zelvo::json::JsonReader(value, "", [](const std::string&) {});
}

// The same reading without a reader, for what runs once per streamed token:
// a reader per field (each building its path for messages nobody asks for
// here) cost as much as the rest of a token's translation. A missing member
// reads as null, a value that is not a string as "".
inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

inline std::string_view text_of(const nlohmann::json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace vesper::models
