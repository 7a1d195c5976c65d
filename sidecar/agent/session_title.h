// The title a session gets from its first message.
#pragma once

#include <string>
#include <string_view>

namespace vesper::agent {

// Uses what the user typed: leading @"path" attachment tokens and the
// "Referenced … context:" block are skipped; a command-name tag gives the
// command and its arguments; other tag blocks are removed; white space is
// collapsed; the text is cut at the first sentence end; more than 50
// characters become the first 49 and "…". Empty when nothing is left.
std::string derive_session_title(std::string_view content);

}  // namespace vesper::agent
