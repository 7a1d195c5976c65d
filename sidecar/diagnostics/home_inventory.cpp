#include "diagnostics/home_inventory.h"

#include <algorithm>

#include "common/atomic_file.h"

namespace vesper::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCorruptMarker = ".corrupt-";

const char* const kStoredNames[] = {"settings.json",    "agent-preferences.json", "desktop-ui-preferences.json",
                                    "sessions.json",    "h5-access.json",         "providers.json",
                                    "official-accounts.json", "zelvo-credentials.json", "tavlo/settings.json"};

// Folders holding one stored file per session.
const char* const kPerSessionFolders[] = {"tasks", "checkpoints/sessions"};

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<fs::path> files_in(const fs::path& folder, const std::function<bool(const std::string&)>& keep) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && keep(it->path().filename().string())) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> storage_folders(const fs::path& home) {
  std::vector<fs::path> folders{home, home / "diagnostics", home / "tavlo"};
  for (const char* folder : kPerSessionFolders) folders.push_back(home / folder);
  return folders;
}

std::vector<fs::path> expected_folders(const fs::path& home) {
  return {home, home / "diagnostics", home / "projects"};
}

std::vector<fs::path> stored_files(const fs::path& home) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const char* name : kStoredNames)
    if (fs::is_regular_file(home / name, ec)) files.push_back(home / name);
  for (const char* folder : kPerSessionFolders) {
    auto more = files_in(home / folder, [](const std::string& name) { return ends_with(name, ".json"); });
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::vector<fs::path> write_leftovers(const fs::path& home) {
  std::vector<fs::path> found;
  const auto cutoff = fs::file_time_type::clock::now() - kAbandonedWriteAge;
  for (const fs::path& folder : storage_folders(home)) {
    for (const fs::path& file : files_in(folder, [](const std::string& name) { return zelvo::is_write_leftover(name); })) {
      std::error_code ec;
      if (const auto modified = fs::last_write_time(file, ec); !ec && modified < cutoff) found.push_back(file);
    }
  }
  return found;
}

std::vector<DamagedCopy> damaged_copies(const fs::path& home) {
  std::vector<DamagedCopy> copies;
  for (const fs::path& folder : storage_folders(home)) {
    for (const fs::path& file : files_in(folder, [](const std::string& name) {
           return name.find(kCorruptMarker) != std::string::npos;
         })) {
      const std::string name = file.filename().string();
      std::error_code ec;
      const auto modified = fs::last_write_time(file, ec);
      copies.push_back({file, name.substr(0, name.find(kCorruptMarker)), ec ? fs::file_time_type::min() : modified});
    }
  }
  std::sort(copies.begin(), copies.end(), [](const DamagedCopy& a, const DamagedCopy& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  return copies;
}

std::string home_relative(const fs::path& path, const fs::path& home) {
  const fs::path relative = path.lexically_relative(home);
  return relative.empty() || *relative.begin() == ".." ? path.string() : relative.string();
}

}  // namespace vesper::diagnostics
