#pragma once
// Reading what a model service or a proxy client sent: a wrong type reads
// as absent instead of throwing, because one odd field must not cost a
// whole streamed answer.

#include <string>

#include "common/json_reader.h"

namespace vesper::models {

inline zelvo::json::JsonReader loose(const nlohmann::json& value) {
  return zelvo::json::JsonReader(value, "", [](const std::string&) {});
}

}  // namespace vesper::models
