/*
 * Decides the webview renderer from the render nodes under a DRI directory and leaves any existing
 * setting of the variable alone.
 */
#include "shell/framework/rendering.h"

#include <cstdlib>

namespace zelvo::framework {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // The error_code overload turns a missing or unreadable directory into false instead of an
  // exception.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool choose_webview_renderer(const std::filesystem::path& dri_dir) {
  if (std::getenv(kDisableDmabufVariable) || has_gpu_render_node(dri_dir)) return false;
  return ::setenv(kDisableDmabufVariable, "1", 0) == 0;
}

}  // namespace zelvo::framework
