#pragma once
// How the webview renders. Without a GPU, WebKit's DMABUF renderer has no
// hardware to share buffers with and emulates it in software: about 90 MB
// more in the web process and half a second more before the first paint.
// On such machines it is turned off; where a GPU render node exists it stays
// on, as does any choice the user made through the variable.
//
// Threading: call before the first web context is created (it sets a
// variable of this process's environment).

#include <filesystem>

namespace zelvo::framework {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// True when `dri_dir` holds a render node ("renderD128", ...).
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

// Sets kDisableDmabufVariable to "1" when it is unset and `dri_dir` holds no
// render node. Returns whether it did.
bool choose_webview_renderer(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace zelvo::framework
