// Start-up benchmark: the shell against a bare GTK + WebKitGTK window that
// shows the same embedded page. Both are launched alternately on the X
// server of $DISPLAY (run it on a private one), each run with a fresh
// configuration folder and a stub `uv` first on PATH. Per run it measures,
// from exec:
//   mapped       the program's top-level window becomes viewable
//   first pixels the loading screen's colours cover most of the sampled rows
//                (the X server's copy of the window, polled every few ms)
//   main shell   the loading screen is gone again (shell only)
// and, 2 s after first pixels, the proportional set size (PSS) of the whole
// process tree with a per-process table. It prints min / median / max and
// the ratios shell / bare; it never fails on a figure.
//
// Usage: startup_bench <zelvo-agent> <bare_webview>   (BENCH_RUNS, default 5)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sampling period for both the window search and the pixel checks; each pixel check reads four
// rows from the X server.
constexpr auto kPollInterval = 4ms;
constexpr auto kFirstPixelsLimit = 30s;
// Also measured from spawn, not from first pixels, so a page that took longer than this to appear
// gets no main-shell time.
constexpr auto kMainShellLimit = 20s;
// Memory is read this long after first pixels whatever the main-shell wait took, so both subjects
// are sampled at the same point.
constexpr auto kSettleBeforeMemory = 2s;

struct Run {
  // Each stays empty when its stage is not reached within its limit, and such runs are left out of
  // that row's figures.
  std::optional<double> mapped_ms, first_pixels_ms, main_shell_ms;
  // Processes sharing a name are added together.
  std::map<std::string, double> pss_mb;  // by process name, summed
  double total_pss_mb = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- processes ------------------------------------------------------------------

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Maps every numeric /proc entry to its parent; errors go to error, so iteration does not throw,
// and a process that vanished reads as empty and is skipped.
std::map<pid_t, pid_t> parent_map() {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // comm in stat is parenthesised and may hold spaces or ')', so parsing starts after the last
    // ')': "1234 (Web Content) S 1200 ..." gives state S and parent 1200.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  return parents;
}

// Breadth-first over one snapshot: tree grows while it is scanned, so indices rather than
// iterators are used, and each pass appends the children of tree[i].
std::vector<pid_t> process_tree(pid_t root) {
  auto parents = parent_map();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Pss in smaps_rollup is in kB, so dividing by 1024 gives MB; the colon keeps Pss_Anon and similar
// lines from matching, and an unreadable file gives 0.
double pss_mb(pid_t pid) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

std::string process_name(pid_t pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  // The sidecar's mode tells the server from the adapters.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // cmdline separates arguments with NUL; turning the trailing NUL into a space too lets "
  // adapters " match even as the last argument.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  // comm holds at most 15 characters, enough for "vesper-sidecar", so the two modes are told apart
  // by their arguments.
  if (name.starts_with("vesper-sidecar")) return cmdline.find(" adapters ") != std::string::npos ? "sidecar adapters" : "sidecar server";
  return name;
}

// The tree is captured before SIGTERM, since once the root exits its children are no longer found
// under it.
void stop_tree(pid_t root) {
  auto tree = process_tree(root);
  ::kill(root, SIGTERM);
  // The root gets up to 3 s to exit on its own, polled every 20 ms, before every member of the
  // captured tree gets SIGKILL.
  auto deadline = Clock::now() + 3s;
  int status = 0;
  while (Clock::now() < deadline && ::waitpid(root, &status, WNOHANG) == 0) std::this_thread::sleep_for(20ms);
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  ::waitpid(root, &status, 0);
}

// --- the X server's copy of the window -------------------------------------------

class XServerView {
 public:
  // Opens $DISPLAY once for the whole benchmark and exits with code 2 when that fails.
  XServerView() : display_(XOpenDisplay(nullptr)) {
    if (!display_) {
      std::fputs("startup_bench: cannot open the display (run it under xvfb-run)\n", stderr);
      std::exit(2);
    }
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    // Windows come and go while they are polled; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServerView() { XCloseDisplay(display_); }

  // The largest viewable top-level window whose owner is `pid`.
  std::optional<Window> viewable_window_of(pid_t pid) {
    // Only direct children of the root are checked, and ownership comes from each window's
    // _NET_WM_PID.
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> best;
    long best_area = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (owner(children[i]) != pid) continue;
      long area = static_cast<long>(attributes.width) * attributes.height;
      // The largest area wins, so a 1440×960 main window is preferred over any smaller viewable
      // window of the same process.
      if (area > best_area) best = children[i], best_area = area;
    }
    if (children) XFree(children);
    return best;
  }

  // Share of sampled pixels in the loading screen's blue-violet gradient.
  double loader_coverage(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return 0;
    long loader = 0, total = 0;
    // Samples four rows at 20, 40, 60 and 80% of the height and every fourth pixel, so a
    // 1440-pixel-wide window gives 360 samples per row, 1440 in all.
    for (double fraction : {0.2, 0.4, 0.6, 0.8}) {
      int y = static_cast<int>(attributes.height * fraction);
      XImage* row = XGetImage(display_, window, 0, y, attributes.width, 1, AllPlanes, ZPixmap);
      if (!row) continue;
      for (int x = 0; x < attributes.width; x += 4) {
        unsigned long pixel = XGetPixel(row, x, 0);
        int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
        // A pixel counts as loader colour when blue beats green by more than 40 and beats red:
        // 0x6040C0 has red 96, green 64 and blue 192, so it counts.
        if (blue - green > 40 && blue > red) ++loader;
        ++total;
      }
      XDestroyImage(row);
    }
    // A window that vanished or gave no sampled rows reports 0.
    return total ? static_cast<double>(loader) / total : 0;
  }

 private:
  // Returns the window's _NET_WM_PID, or -1 when the property is absent, which matches no real
  // process.
  pid_t owner(Window window) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1) {
      // Xlib hands format-32 properties back as an array of long, hence reading unsigned long.
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  Display* display_;
  Atom pid_atom_;
};

// --- one run ------------------------------------------------------------------------

struct Subject {
  std::string label;
  std::string program;
  // Only subjects with this set wait for the loading screen to disappear.
  bool has_main_shell;
};

fs::path fresh_home(int run) {
  // Homes sit under a folder named for this benchmark's pid, one per run number, and any leftover
  // is removed before recreating.
  fs::path home = fs::temp_directory_path() / ("zelvo-startup-bench-" + std::to_string(::getpid())) / std::to_string(run);
  fs::remove_all(home);
  for (const char* dir : {"config", "cache", "data", "runtime", "bin"}) fs::create_directories(home / dir);
  // Owner-only access, as the XDG base-directory rules require for XDG_RUNTIME_DIR.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  // The shell checks for uv at start; a stub keeps downloads out of the figures.
  std::ofstream(home / "bin" / "uv") << "#!/bin/sh\necho 'uv 0.11.16'\n";
  fs::permissions(home / "bin" / "uv", fs::perms::owner_all);
  return home;
}

// Later duplicates in environ overwrite earlier ones, and the list comes out sorted by name.
std::vector<std::string> run_environment(const fs::path& home) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removed so no outside config folder reaches the subject; HOME and the XDG folders below all
  // point into the fresh home.
  variables.erase("ZELVOAGENT_CONFIG_DIR");
  variables["HOME"] = home.string();
  variables["XDG_CONFIG_HOME"] = (home / "config").string();
  variables["XDG_CACHE_HOME"] = (home / "cache").string();
  variables["XDG_DATA_HOME"] = (home / "data").string();
  variables["XDG_RUNTIME_DIR"] = (home / "runtime").string();
  // The stub bin folder goes first so the subject finds the stub uv before any other.
  variables["PATH"] = (home / "bin").string() + ":" + variables["PATH"];
  std::vector<std::string> list;
  for (const auto& [name, value] : variables) list.push_back(name + "=" + value);
  return list;
}

Run measure(XServerView& screen, const Subject& subject, int run_number) {
  Run run;
  const fs::path home = fresh_home(run_number);
  std::vector<std::string> environment = run_environment(home);
  std::vector<char*> envp;
  // envp points into environment's strings, which must stay alive until posix_spawn returns;
  // program is a copy because argv needs non-const char*.
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = subject.program;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (home / "output.log").string();
  // stdout goes to the run's log and stderr is joined to it, keeping the subject's output out of
  // the report.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // Taken before spawning, so every figure includes exec and process start.
  const auto start = Clock::now();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "startup_bench: cannot start %s\n", program.c_str());
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);

  std::optional<Window> window;
  Clock::time_point first_pixels_at;
  while (Clock::now() - start < kFirstPixelsLimit) {
    if (!window) {
      window = screen.viewable_window_of(pid);
      // Recorded once, the first time a viewable window is found.
      if (window) run.mapped_ms = ms_since(start);
    }
    // More than half of the samples in loader colours counts as first pixels.
    if (window && screen.loader_coverage(*window) > 0.5) {
      run.first_pixels_ms = ms_since(start);
      first_pixels_at = Clock::now();
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (run.first_pixels_ms && subject.has_main_shell) {
    while (Clock::now() - start < kMainShellLimit) {
      // Below 5% loader colour the loading screen counts as gone.
      if (screen.loader_coverage(*window) < 0.05) {
        run.main_shell_ms = ms_since(start);
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  if (run.first_pixels_ms) {
    // sleep_until fixes the point at 2 s after first pixels; if the main-shell wait already took
    // longer, it returns at once.
    std::this_thread::sleep_until(first_pixels_at + kSettleBeforeMemory);
    for (pid_t member : process_tree(pid)) {
      double size = pss_mb(member);
      run.pss_mb[process_name(member)] += size;
      run.total_pss_mb += size;
    }
  } else {
    // A failed run still returns, with empty stages and total 0, which main's total filter drops
    // from the figures.
    std::fprintf(stderr, "startup_bench: %s showed no page within %lld s (window %s, loader share %.2f)\n",
                 subject.label.c_str(), static_cast<long long>(kFirstPixelsLimit.count()), window ? "found" : "not found",
                 window ? screen.loader_coverage(*window) : 0.0);
  }
  stop_tree(pid);
  return run;
}

// --- report ---------------------------------------------------------------------------

struct Spread {
  double min = 0, median = 0, max = 0;
  std::size_t count = 0;
};

// Takes a copy to sort; an even count averages the middle two, so {100, 120, 130, 400} gives 125,
// and an empty list gives all zeros with count 0.
Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back(), n};
}

template <class Field>
Spread spread_of(const std::vector<Run>& runs, Field field) {
  std::vector<double> values;
  for (const auto& run : runs) {
    // Runs whose field is empty are skipped, so count can be below the number of runs.
    if (auto value = field(run)) values.push_back(*value);
  }
  return spread(values);
}

void print_row(const char* name, const Spread& shell, const Spread& bare, const char* unit, const char* target) {
  std::printf("  %-13s shell %7.0f / %7.0f / %7.0f   bare %7.0f / %7.0f / %7.0f %s", name, shell.min, shell.median,
              shell.max, bare.min, bare.median, bare.max, unit);
  // The ratio of medians is printed only when bare has values and a positive median.
  if (bare.count && bare.median > 0) std::printf("   ratio %.2f×", shell.median / bare.median);
  std::printf("%s\n", target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: startup_bench <zelvo-agent> <bare_webview>\n", stderr);
    return 2;
  }
  int runs = 5;
  // Values atoi cannot read give 0, which is raised to 1 run.
  if (const char* value = std::getenv("BENCH_RUNS")) runs = std::max(1, std::atoi(value));
  const Subject shell{"shell", argv[1], true};
  const Subject bare{"bare", argv[2], false};
  XServerView screen;

  int run_number = 0;
  // Warm-up runs use their own homes and their results are dropped.
  measure(screen, bare, run_number++);  // warm-up: disk cache, fontconfig
  measure(screen, shell, run_number++);
  std::vector<Run> shell_runs, bare_runs;
  // Subjects alternate bare then shell, so slow drift over time affects both alike.
  for (int i = 0; i < runs; ++i) {
    bare_runs.push_back(measure(screen, bare, run_number++));
    shell_runs.push_back(measure(screen, shell, run_number++));
  }
  fs::remove_all(fs::temp_directory_path() / ("zelvo-startup-bench-" + std::to_string(::getpid())));

  std::printf("start-up, %d runs each after one warm-up, min / median / max\n", runs);
  print_row("mapped", spread_of(shell_runs, [](const Run& r) { return r.mapped_ms; }),
            spread_of(bare_runs, [](const Run& r) { return r.mapped_ms; }), "ms", "   (target ≤ 1.3×)");
  print_row("first pixels", spread_of(shell_runs, [](const Run& r) { return r.first_pixels_ms; }),
            spread_of(bare_runs, [](const Run& r) { return r.first_pixels_ms; }), "ms", "   (target ≤ 1.2×)");
  Spread main_shell = spread_of(shell_runs, [](const Run& r) { return r.main_shell_ms; });
  // The count shows in how many runs the loading screen went away in time.
  std::printf("  %-13s shell %7.0f / %7.0f / %7.0f ms (%zu of %d runs)\n", "main shell", main_shell.min,
              main_shell.median, main_shell.max, main_shell.count, runs);
  // A total of 0 marks a run with no memory figures, such as one that never showed first pixels,
  // so it is left out.
  auto total = [](const Run& r) { return r.total_pss_mb > 0 ? std::optional<double>(r.total_pss_mb) : std::nullopt; };
  Spread shell_pss = spread_of(shell_runs, total), bare_pss = spread_of(bare_runs, total);
  print_row("PSS total", shell_pss, bare_pss, "MB", "");
  std::printf("  PSS difference (medians): %+.0f MB (target ≤ +25 MB)\n", shell_pss.median - bare_pss.median);

  std::printf("PSS by process, median MB:\n");
  for (const auto* set : {&shell_runs, &bare_runs}) {
    std::map<std::string, std::vector<double>> by_name;
    for (const auto& run : *set) {
      for (const auto& [name, size] : run.pss_mb) by_name[name].push_back(size);
    }
    std::printf("  %s:", set == &shell_runs ? "shell" : "bare ");
    // Each name's median is over only the runs where that process appeared.
    for (const auto& [name, sizes] : by_name) std::printf("  %s %.0f", name.c_str(), spread(sizes).median);
    std::printf("\n");
  }
  return 0;
}
