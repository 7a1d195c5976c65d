#pragma once
// A window created by the framework at start, from static configuration.

#include <string>

namespace zelvo::framework {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string entry_path = "/index.html";  // embedded asset shown in the window
  int width = 800;                         // logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool file_drop = true;
  bool zoom_hotkeys = false;
};

}  // namespace zelvo::framework
