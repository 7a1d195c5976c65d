// Build-time generator: embeds a built front end into a C++ source file.
//
//   zelvo-embed-assets <dist dir> <fallback dir> <output.cpp>
//
// Uses <dist dir> when it holds an index.html, else <fallback dir>. The file
// bytes are pulled in with the assembler's .incbin (fast for large bundles);
// each file's SHA-256 is written beside it so the output changes whenever any
// content does. Inline <script> elements of HTML files are hashed for the
// content security policy. The output is only rewritten when it changed, so
// the build recompiles only when the front end did.

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/framework/assets.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256_hex(const std::string& data) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string result(hex);
  g_free(hex);
  return result;
}

std::string sha256_base64(const std::string& data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string result(encoded);
  g_free(encoded);
  return result;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = folded.substr(at, tag_end - at);
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: zelvo-embed-assets <dist dir> <fallback dir> <output.cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) dist = argv[2];
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::cerr << "zelvo-embed-assets: no index.html in " << argv[1] << " or " << argv[2] << "\n";
    return 1;
  }
  dist = fs::absolute(dist).lexically_normal();

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist, fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream data;     // assembler blobs
  std::ostringstream table;    // Asset entries
  std::vector<std::string> script_hashes;
  std::size_t index = 0;
  for (const fs::path& file : files) {
    std::string bytes = read_file(file);
    std::string url_path = "/" + fs::relative(file, dist).generic_string();
    std::string mime(zelvo::framework::mime_type_for(url_path));
    std::string hash = sha256_hex(bytes);
    if (zelvo::framework::is_html(mime)) {
      for (const std::string& script : inline_scripts(bytes)) {
        std::string source = "'sha256-" + sha256_base64(script) + "'";
        if (std::find(script_hashes.begin(), script_hashes.end(), source) == script_hashes.end()) {
          script_hashes.push_back(source);
        }
      }
    }
    std::string symbol = "zelvo_asset_" + std::to_string(index++);
    const std::string source_path = file.string();
    if (source_path.find_first_of("\"\\\n") != std::string::npos) {
      std::cerr << "zelvo-embed-assets: unsupported character in path " << source_path << "\n";
      return 1;
    }
    data << "// " << url_path << " sha256 " << hash << "\n"
         << "__asm__(\".section .rodata\\n.balign 16\\n" << symbol << ":\\n.incbin \\\"" << source_path
         << "\\\"\\n.byte 0\\n.previous\\n\");\n"
         << "extern \"C\" const unsigned char " << symbol << "[];\n";
    table << "      {" << cpp_string(url_path) << ", " << cpp_string(mime) << ", " << symbol << ", " << bytes.size() << "u, "
          << cpp_string(hash) << "},\n";
  }

  std::ostringstream out;
  out << "// Generated by zelvo-embed-assets from " << dist.string() << ". Do not edit.\n"
      << "#include \"shell/framework/assets.h\"\n\n"
      << data.str() << "\nnamespace zelvo::framework {\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(\n    {\n" << table.str() << "    },\n    \"/index.html\",\n    {";
  for (std::size_t i = 0; i < script_hashes.size(); ++i) out << (i ? ", " : "") << cpp_string(script_hashes[i]);
  out << "});\n  return table;\n}\n\n}  // namespace zelvo::framework\n";

  fs::path output = argv[3];
  std::string generated = out.str();
  if (fs::exists(output, ec) && read_file(output) == generated) return 0;
  fs::create_directories(output.parent_path(), ec);
  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << generated;
    if (!file) {
      std::cerr << "zelvo-embed-assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "zelvo-embed-assets: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
