#pragma once
// The content security policy of the front end's HTML, shared by the shell
// (embedded assets) and the agent server (files served to browsers), so both
// send the same policy. Inline scripts are allowed only by their hash.
//
// Threading: pure functions.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::page_policy {

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The fixed directives, in order, before any script hashes are added.
Directives base_directives();

// "'sha256-…'" for every inline <script> (one without a src attribute) of an
// HTML document, in document order and without duplicates.
std::vector<std::string> inline_script_sources(std::string_view html);

// Adds sources to a directive (appended at the end when missing), skipping duplicates.
void add_sources(Directives& directives, const std::string& directive, const std::vector<std::string>& sources);

// "default-src 'self'; script-src 'self' 'sha256-…'; …"
std::string render(const Directives& directives);

// The header value for one HTML document: the base policy plus its inline scripts.
std::string for_document(std::string_view html);

}  // namespace zelvo::page_policy
