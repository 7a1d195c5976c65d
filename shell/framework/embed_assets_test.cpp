// Runs the asset generator on a small front end and checks what it embeds.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the generated bytes compare exactly.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent directories first, so tests can write nested paths into a fresh tree.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds the CSP source token the generator is expected to emit: the base64 of the SHA-256 digest
// of the script text, wrapped as a quoted 'sha256-…' source.
std::string csp_hash(const std::string& script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  // A SHA-256 digest is 32 bytes; length is in/out for g_checksum_get_digest.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

struct Generator : ::testing::Test {
  // The process id in the directory name keeps parallel test processes apart; the destructor
  // removes the whole tree.
  fs::path root = fs::temp_directory_path() / ("zelvo-embed-" + std::to_string(::getpid()));
  fs::path output = root / "out" / "embedded.cpp";
  ~Generator() override { fs::remove_all(root); }

  int run(const fs::path& dist, const fs::path& fallback) {
    // Each path is single-quoted for the shell; the generator takes the build directory, the
    // fallback directory and the output file, in that order.
    std::string command = std::string("'") + ZELVO_EMBED_ASSETS + "' '" + dist.string() + "' '" + fallback.string() +
                          "' '" + output.string() + "'";
    // Returns the shell's status, where zero means the generator succeeded.
    return std::system(command.c_str());
  }
};

TEST_F(Generator, EmbedsEveryFileAndHashesOnlyInlineScripts) {
  const std::string inline_body = "window.booted = 1;";
  // The uppercase SCRIPT tag with src has an empty body, so the test checks both that the
  // generator matches tags regardless of case and that it skips scripts with src.
  write(root / "dist" / "index.html",
        "<!doctype html><script>" + inline_body + "</script><SCRIPT type=module src=\"/assets/a.js\"></SCRIPT>");
  write(root / "dist" / "assets" / "a.js", "export {}");
  ASSERT_EQ(run(root / "dist", root / "fallback"), 0);
  std::string generated = read(output);
  EXPECT_NE(generated.find("\"/index.html\", \"text/html\""), std::string::npos);
  EXPECT_NE(generated.find("\"/assets/a.js\", \"text/javascript\""), std::string::npos);
  EXPECT_NE(generated.find(csp_hash(inline_body)), std::string::npos);
  // Hashing the module script's empty body would have produced the hash of the empty string.
  EXPECT_EQ(generated.find(csp_hash("")), std::string::npos) << "a script with src is not hashed";

  // Unchanged input leaves the output untouched, so nothing recompiles.
  auto before = fs::last_write_time(output);
  ASSERT_EQ(run(root / "dist", root / "fallback"), 0);
  // An equal timestamp shows the output file was not rewritten.
  EXPECT_EQ(fs::last_write_time(output), before);

  // A changed file changes the output.
  write(root / "dist" / "assets" / "a.js", "export const changed = 1");
  ASSERT_EQ(run(root / "dist", root / "fallback"), 0);
  EXPECT_NE(read(output), generated);
}

TEST_F(Generator, FallsBackWhenTheBuildHasNoEntryDocument) {
  write(root / "fallback" / "index.html", "<p>fixture</p>");
  fs::create_directories(root / "dist");
  ASSERT_EQ(run(root / "dist", root / "fallback"), 0);
  // With no index.html in dist, the generated code refers to the fallback entry document by its
  // path.
  EXPECT_NE(read(output).find((root / "fallback" / "index.html").string()), std::string::npos);

  fs::remove_all(root / "fallback");
  EXPECT_NE(run(root / "dist", root / "fallback"), 0) << "no entry document anywhere is an error";
}

}  // namespace
