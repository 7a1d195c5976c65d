#pragma once
// Reading typed values out of requests, with 400 errors for bad input.

#include <string>

#include <nlohmann/json.hpp>

#include "http/http_message.h"
#include "providers/stored_secret.h"

namespace vesper::api {

// A non-negative integer query value, `fallback` when absent; 400 when malformed.
std::size_t query_count(const http::Request& request, const std::string& name, std::size_t fallback);
// A required string member; 400 naming the field when missing or not a string
// (a zelvo::json::JsonReadError, which the router answers with 400).
std::string required_string(const nlohmann::json& body, const std::string& field);
// An optional string member: "" when absent or null; 400 when another type.
std::string optional_string(const nlohmann::json& body, const std::string& field);
// How this client may see stored secrets: as stored for this desktop
// (loopback, not relayed), masked for everyone else.
providers::SecretView secret_view(const http::Request& request);

}  // namespace vesper::api
