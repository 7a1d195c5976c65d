/*
 * Answers questions about a Git repository, and changes its checkout, by running git with argument
 * lists and parsing the text it prints. inspect builds a RepositoryContext from rev-parse,
 * symbolic-ref, status and for-each-ref output. It lists local branches first, then the remote
 * branches that no local branch covers. prepare_launch checks that the requested branch exists. It
 * then leaves the checkout as it is, switches it, or adds a new worktree on a fresh branch.
 */
#include "git/repository.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "git/process_runner.h"
#include "util/random.h"

namespace vesper::git {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every git command runs in the given folder with run_process's default 20-second timeout.
ProcessResult git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return run_process(args, dir);
}

// Strips whitespace at both ends; without this, the newline that ends git output would stay in
// paths and branch names.
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string first_error_line(const ProcessResult& result) {
  // Returns the trimmed stderr, or stdout when stderr is empty, or a sentence naming the exit code
  // when both are blank.
  std::string text = trim(result.err.empty() ? result.out : result.err);
  return text.empty() ? "git exited with code " + std::to_string(result.exit_code) : text;
}

bool ref_exists(const fs::path& dir, const std::string& ref) {
  // The ^{commit} suffix makes rev-parse succeed only when the ref resolves to a commit.
  return git(dir, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"}).ok();
}

bool is_dirty(const fs::path& dir) {
  // Untracked files survive a branch switch, so only tracked changes count.
  auto status = git(dir, {"status", "--porcelain", "--untracked-files=no"});
  return status.ok() && !trim(status.out).empty();
}

// Keeps our worktree folder inside the repository from showing as untracked.
void exclude_from_status(const fs::path& top, const std::string& pattern) {
  // --git-common-dir names the main repository's git folder even from a linked worktree, and that
  // is where info/exclude lives; the answer may be relative to top.
  auto common = git(top, {"rev-parse", "--git-common-dir"});
  if (!common.ok()) return;
  fs::path dir = trim(common.out);
  if (dir.is_relative()) dir = top / dir;
  const fs::path exclude = dir / "info" / "exclude";
  std::ifstream in(exclude);
  std::string line;
  while (std::getline(in, line)) {
    // A pattern that is already present, ignoring surrounding blanks, is not appended again.
    if (trim(line) == pattern) return;
  }
  std::error_code ec;
  fs::create_directories(exclude.parent_path(), ec);
  std::ofstream(exclude, std::ios::app) << "\n" << pattern << "\n";
}

std::string slugify(const std::string& text) {
  std::string slug;
  // Runs of other characters become one hyphen, and leading ones are dropped; for example,
  // "Feature/Login Page" becomes "feature-login-page".
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      slug.push_back(char(std::tolower(c)));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The slug is capped at 40 characters, and a name with no letters or digits becomes "worktree".
  return slug.empty() ? "worktree" : slug.substr(0, 40);
}

}  // namespace

json RepositoryContext::to_json() const {
  json list = json::array();
  for (const Branch& branch : branches) {
    list.push_back({{"name", branch.name},
                    {"remoteRef", branch.remote_ref.empty() ? json(nullptr) : json(branch.remote_ref)},
                    {"checkedOut", branch.checked_out},
                    {"worktreePath", branch.worktree_path.empty() ? json(nullptr) : json(branch.worktree_path)}});
  }
  json value = {{"state", state},
                {"currentBranch", current_branch.empty() ? json(nullptr) : json(current_branch)},
                {"defaultBranch", default_branch.empty() ? json(nullptr) : json(default_branch)},
                {"dirty", dirty},
                {"branches", list}};
  if (!message.empty()) value["message"] = message;
  return value;
}

std::optional<fs::path> toplevel(const fs::path& dir) {
  auto result = git(dir, {"rev-parse", "--show-toplevel"});
  if (!result.ok()) return std::nullopt;
  return fs::path(trim(result.out));
}

std::string current_branch(const fs::path& dir) {
  auto result = git(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  return result.ok() ? trim(result.out) : std::string{};
}

RepositoryContext inspect(const fs::path& dir) {
  RepositoryContext context;
  std::error_code ec;
  // Checks run in this order: missing folder, not a repository, then failure to list refs. Each
  // early return sets state and message and leaves branches empty.
  if (!fs::is_directory(dir, ec)) {
    context.state = "missing";
    context.message = "The folder does not exist: " + dir.string();
    return context;
  }
  auto top = toplevel(dir);
  if (!top) {
    context.state = "not_git";
    context.message = "Not a Git repository: " + dir.string();
    return context;
  }
  context.current_branch = current_branch(dir);
  context.dirty = is_dirty(dir);

  // Each ref comes back as one line of four NUL-separated fields: full ref name, short name,
  // upstream, and the path of the worktree that has it checked out.
  auto refs = git(dir, {"for-each-ref", "--format=%(refname)%00%(refname:short)%00%(upstream:short)%00%(worktreepath)",
                        "refs/heads", "refs/remotes"});
  if (!refs.ok()) {
    context.state = "error";
    context.message = first_error_line(refs);
    return context;
  }
  // The top folder is canonicalised so that worktree paths compare equal despite symlinks or
  // different spellings.
  const std::string here = fs::weakly_canonical(*top, ec).string();
  std::istringstream lines(refs.out);
  std::string line;
  std::vector<std::string> local_names;
  std::vector<Branch> remote_only;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul; (nul = line.find('\0', start)) != std::string::npos; start = nul + 1) {
      fields.push_back(line.substr(start, nul - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 4) continue;
    const std::string& ref = fields[0];
    Branch branch;
    branch.name = fields[1];
    if (ref.rfind("refs/heads/", 0) == 0) {
      branch.remote_ref = fields[2];
      branch.worktree_path = fields[3];
      // checked_out is true only when a worktree other than this top folder holds the branch; the
      // branch checked out here stays false.
      branch.checked_out = !branch.worktree_path.empty() && fs::weakly_canonical(branch.worktree_path, ec).string() != here;
      local_names.push_back(branch.name);
      context.branches.push_back(std::move(branch));
    } else if (ref.size() < 5 || ref.compare(ref.size() - 5, 5, "/HEAD") != 0) {
      branch.remote_ref = branch.name;
      remote_only.push_back(std::move(branch));
    }
  }
  // A remote branch already tracked by (or named like) a local one is not listed twice.
  for (Branch& remote : remote_only) {
    // Drops the remote name, so "origin/feature" gives "feature". For a name without a slash, npos
    // + 1 wraps to 0 and the whole name is kept.
    const std::string short_name = remote.name.substr(remote.name.find('/') + 1);
    bool shadowed = false;
    for (const Branch& local : context.branches) {
      if (local.remote_ref == remote.name || local.name == short_name) shadowed = true;
    }
    if (!shadowed) context.branches.push_back(std::move(remote));
  }

  auto origin_head = git(dir, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
  if (origin_head.ok()) {
    std::string name = trim(origin_head.out);
    // A symbolic ref of "origin/main" gives a default branch of "main".
    context.default_branch = name.rfind("origin/", 0) == 0 ? name.substr(7) : name;
  } else {
    // Without origin/HEAD, the first of main, master and trunk that exists locally wins, in that
    // order. If none exists, the current branch is used, which may be empty.
    for (const char* candidate : {"main", "master", "trunk"}) {
      for (const std::string& name : local_names) {
        if (name == candidate && context.default_branch.empty()) context.default_branch = name;
      }
    }
    if (context.default_branch.empty()) context.default_branch = context.current_branch;
  }
  context.state = "ok";
  return context;
}

LaunchResult prepare_launch(const LaunchRequest& request) {
  LaunchResult result;
  result.work_dir = request.work_dir;
  const std::string& branch = request.branch;
  auto top = toplevel(request.work_dir);
  if (!top) {
    result.error_code = "REPOSITORY_NOT_GIT";
    result.message = "Not a Git repository: " + request.work_dir.string();
    return result;
  }
  // A name beginning with "-" would read as an option to git.
  const bool is_local = !branch.empty() && branch[0] != '-' && ref_exists(*top, "refs/heads/" + branch);
  const bool is_remote = !branch.empty() && branch[0] != '-' && !is_local && ref_exists(*top, "refs/remotes/" + branch);
  if (!is_local && !is_remote) {
    result.error_code = "REPOSITORY_BRANCH_NOT_FOUND";
    result.message = "Branch not found: " + branch;
    return result;
  }

  if (request.worktree) {
    // A random suffix keeps two worktrees for the same branch apart; lowering the whole slug again
    // also covers whatever case that suffix has.
    const std::string slug = slugify(branch) + "-" + util::random_token(3);
    std::string lowered;
    for (unsigned char c : slug) lowered.push_back(char(std::tolower(c)));
    const fs::path root = request.worktrees_root.empty() ? *top / ".zelvoagent" / "worktrees" : request.worktrees_root;
    // Only the default folder inside the repository is added to info/exclude; a custom root is
    // left alone.
    if (request.worktrees_root.empty()) exclude_from_status(*top, "/.zelvoagent/");
    const fs::path path = root / lowered;
    const std::string new_branch = "zelvo/" + lowered;
    // worktree add -b creates the new branch zelvo/<slug>, starting at the requested branch, so
    // the requested branch itself is never checked out there.
    auto added = git(*top, {"worktree", "add", "-b", new_branch, path.string(), branch});
    if (!added.ok()) {
      result.error_code = "REPOSITORY_WORKTREE_CREATE_FAILED";
      result.message = first_error_line(added);
      return result;
    }
    result.work_dir = path;
    result.worktree = {{"enabled", true},
                       {"slug", lowered},
                       {"path", path.string()},
                       {"plannedPath", path.string()},
                       {"sourceWorkDir", request.work_dir.string()},
                       {"branch", new_branch}};
    return result;
  }

  // For a remote branch such as "origin/feature" the local name is "feature", which is what switch
  // --track creates.
  const std::string local_name = is_local ? branch : branch.substr(branch.find('/') + 1);
  if (current_branch(*top) == local_name) return result;
  // A switch is refused as soon as tracked files have uncommitted changes.
  if (is_dirty(*top)) {
    result.error_code = "REPOSITORY_DIRTY_WORKTREE";
    result.message = "The working tree has uncommitted changes";
    return result;
  }
  if (is_local) {
    auto where = git(*top, {"for-each-ref", "--format=%(worktreepath)", "refs/heads/" + branch});
    // The branch is not current here, so a worktree path means another worktree holds it, and git
    // switch would refuse.
    if (!trim(where.out).empty()) {
      result.error_code = "REPOSITORY_BRANCH_CHECKED_OUT";
      result.message = "Branch " + branch + " is checked out in " + trim(where.out);
      return result;
    }
  }
  auto switched = is_local ? git(*top, {"switch", branch}) : git(*top, {"switch", "--track", branch});
  if (!switched.ok()) {
    result.error_code = "REPOSITORY_SWITCH_FAILED";
    result.message = first_error_line(switched);
  }
  return result;
}

}  // namespace vesper::git
