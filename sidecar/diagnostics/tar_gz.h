#pragma once
// A small writer of gzip-compressed tar archives (POSIX ustar), enough for a
// diagnostics bundle: regular files only, names under 100 bytes, every file
// owned by nobody in particular and readable by its owner.
//
// Threading: any thread; a TarGzWriter belongs to one caller.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesper::diagnostics {

class TarGzWriter {
 public:
  // Adds one regular file. Throws std::invalid_argument for a name that the
  // plain ustar header cannot hold (empty, absolute, 100 bytes or longer).
  void add_file(std::string_view name, std::string_view bytes, std::int64_t mtime_seconds);
  // The compressed archive (the tar end marker included). Throws
  // std::runtime_error when compression fails.
  std::string finish() const;

 private:
  std::string tar_;
};

}  // namespace vesper::diagnostics
