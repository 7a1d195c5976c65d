// A web page as readable text: the title, headings marked with "#", list items
// with "- ", links as [text](address), paragraphs on their own lines, scripts,
// styles and markup gone, character references decoded.
#pragma once

#include <string>
#include <string_view>

namespace vesper::agent::tools {

struct PageText {
  std::string title;
  std::string text;
};

PageText html_to_text(std::string_view html);

}  // namespace vesper::agent::tools
