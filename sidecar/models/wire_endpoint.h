#pragma once
// Where a request of each format goes and which headers it carries.
//
// The configured base address is what a user copies from a service's page,
// so both common spellings work:
//   Messages:  "{base}/v1/messages", or "{base}/messages" when the base
//              already ends in "/v1" ("https://host/hollin" and
//              "https://host/hollin/v1" reach the same endpoint);
//   chat:      "{base}/chat/completions" ("http://127.0.0.1:11434/v1");
//   responses: "{base}/responses".
// A base that already names the full endpoint is used as it is. Trailing
// slashes are ignored.

#include <string>
#include <vector>

#include "models/connection.h"

namespace vesper::models {

std::string endpoint_url(const Connection& connection);

// Content type, streaming accept, the format's version header and the
// credential: Messages sends "x-api-key" for the API key and a bearer
// "Authorization" for the token (both when both are set); the OpenAI formats
// send one bearer header with the token, else the key, and none for local
// servers that need no credential.
std::vector<std::string> request_headers(const Connection& connection);

// The base address fit to show a user: no user name, password, query or fragment.
std::string displayable_address(const std::string& url);

}  // namespace vesper::models
