/*
 * Converts between ApiFormat values and their configuration names; the two functions are inverses
 * for the three known formats.
 */
#include "models/connection.h"

namespace vesper::models {

std::optional<ApiFormat> parse_api_format(const std::string& text) {
  if (text == "hollin") return ApiFormat::hollin;
  if (text == "openai_chat") return ApiFormat::openai_chat;
  if (text == "openai_responses") return ApiFormat::openai_responses;
  return std::nullopt;
}

const char* api_format_name(ApiFormat format) {
  switch (format) {
    case ApiFormat::hollin:
      return "hollin";
    case ApiFormat::openai_chat:
      return "openai_chat";
    case ApiFormat::openai_responses:
      return "openai_responses";
  }
  // Reached only for a value outside the enumerators.
  return "hollin";
}

}  // namespace vesper::models
