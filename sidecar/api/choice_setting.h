#pragma once
// A stored preference that takes one of a fixed set of texts, served as
// GET/PUT `path` with the body {field: value} (permission mode, effort).

#include <string>
#include <vector>

#include "api/services.h"
#include "http/router.h"

namespace vesper::api {

struct ChoiceSetting {
  std::string path;        // "/api/effort"
  std::string field;       // member of the request and answer: "level"
  std::string stored_key;  // member of the preferences file: "effortLevel"
  std::vector<std::string> allowed;
  std::string fallback;    // answer while nothing is stored
};

void add_choice_setting_routes(http::Router& router, Services& services, const ChoiceSetting& setting);
std::string stored_choice(const Services& services, const ChoiceSetting& setting);

extern const ChoiceSetting kPermissionModeSetting;

}  // namespace vesper::api
