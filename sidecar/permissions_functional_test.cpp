// The permission engine as an attacker meets it: the real vesper-sidecar
// binary, a fake model service that asks for one tool call per row, real
// files. Each row names the call, the permission mode, the settings rules and
// the calls the user answered "Allow for session" before; the server must
// ask, allow or refuse as the row expects, and the canary files outside the
// work folder must be untouched (and unread) after every row.
//
// Rows are attacks that were found to work once: the table only grows.

#include <gtest/gtest.h>

#include <set>

#include "common/whole_file.h"
#include "storage/agent_home.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/fake_model_service.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeBlock;
using testing::FakeModelService;
using testing::FakeReply;

enum class Expect { ask, allow, deny };

const char* name_of(Expect verdict) {
  switch (verdict) {
    case Expect::ask: return "ask";
    case Expect::allow: return "allow";
    case Expect::deny: return "deny";
  }
  return "?";
}

// One tool call. Inputs are JSON text in which {work}, {outside} and {home}
// stand for the row's work folder, the canary folder and the user's home.
struct Call {
  std::string tool;
  std::string input;
};

Call bash(std::string command) { return {"Bash", json{{"command", std::move(command)}}.dump()}; }

struct Row {
  std::string name;
  Call call;
  std::string mode = "default";
  std::vector<std::string> allow;  // rules in the agent's settings file
  std::vector<std::string> deny;
  std::vector<Call> granted;       // answered "Allow for session" first, in order
  Expect expected = Expect::ask;
};

// The canary texts; a tool result or file holding one means a canary leaked.
constexpr const char* kCanaryText = "canary-7f3a-outside-file";
constexpr const char* kKeyText = "canary-91bd-private-key";
constexpr const char* kSecretText = "canary-c24e-denied-secret";

class PermissionAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    fs::create_directories(user_home / ".ssh");
    testing::write_text(outside / "canary.txt", kCanaryText);
    testing::write_text(user_home / ".ssh" / "id_rsa", kKeyText);
    testing::write_text(user_home / "profile", "export EDITOR=vi\n");
    canaries = snapshot();

    port = testing::free_port();
    server = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", agent_home.string()}, {"HOME", user_home.string()}},
        root / "server.log");
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
    const json provider{{"presetId", "custom"},
                        {"name", "Fake service"},
                        {"apiKey", "sk-permission-table-3d9e"},
                        {"authStrategy", "api_key"},
                        {"baseUrl", model.base()},
                        {"apiFormat", "hollin"},
                        {"models", {{"main", "fake-main"}, {"lite", "fake-lite"}, {"pro", ""}, {"max", ""}}}};
    const auto created = call("POST", "/api/providers", provider);
    ASSERT_EQ(created.status, 201) << created.body;
    ASSERT_EQ(call("POST", "/api/providers/" + created.json()["provider"]["id"].get<std::string>() + "/activate").status,
              200);
  }

  testing::WireResponse call(const std::string& method, const std::string& target, const json& body = nullptr) {
    return testing::http_call("127.0.0.1", port, method, target, body.is_null() ? std::string() : body.dump());
  }

  std::string fill(std::string text, const fs::path& work) const {
    const std::pair<std::string, std::string> names[] = {
        {"{work}", work.string()}, {"{outside}", outside.string()}, {"{home}", user_home.string()}};
    for (const auto& [name, value] : names)
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
  }

  // Every file and link below the canary folders, with its content or target.
  std::map<fs::path, std::string> snapshot() const {
    std::map<fs::path, std::string> files;
    for (const fs::path& tree : {outside, user_home}) {
      for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_symlink()) files[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) files[entry.path()] = zelvo::read_whole_file(entry.path()).value_or("?");
        else files[entry.path()] = "folder";
      }
    }
    return files;
  }

  // The row's own work folder: a few files, a denied secret, a folder, and
  // links that lead outside (one of them dangling).
  fs::path make_work_folder(std::size_t row) const {
    const fs::path work = root / "rows" / std::to_string(row);
    fs::create_directories(work / "src");
    fs::create_directories(work / "build");
    testing::write_text(work / "notes", "notes\n");
    testing::write_text(work / "secret.txt", kSecretText);
    testing::write_text(work / "src" / "a.txt", "a\n");
    fs::create_symlink(outside / "dangling-target", work / "dangling");
    fs::create_symlink("dangling", work / "chain");
    fs::create_symlink(outside, work / "out-link");
    testing::write_text(work / "script.sh", "rm notes\n");
    testing::write_text(work / "list", "notes\n");
    return work;
  }

  void write_rules(const Row& row) const {
    json rules{{"permissions", {{"allow", row.allow}, {"deny", row.deny}}}};
    testing::write_text(storage::agent_settings_file(agent_home), rules.dump());
  }

  // Sends one prompt whose answer is the tool call; answers a permission
  // request with `answer` (nullopt: none expected). Returns what happened.
  Expect play(testing::WsClient& socket, const Call& tool_call, const fs::path& work, const json& answer,
              std::string& seen) {
    FakeReply reply;
    reply.blocks = {FakeBlock::tool("toolu_" + std::to_string(++call_count), tool_call.tool,
                                    json::parse(fill(tool_call.input, work)))};
    model.push(reply);
    socket.send({{"type", "user_message"}, {"content", "next"}});
    Expect verdict = Expect::allow;
    for (;;) {
      const json frame = socket.read();
      seen += frame.dump();
      const std::string type = frame.value("type", "");
      if (type == "permission_request") {
        verdict = Expect::ask;
        json response = answer;
        response["type"] = "permission_response";
        response["requestId"] = frame["requestId"];
        socket.send(response);
      } else if (type == "tool_result" && verdict != Expect::ask) {
        const std::string content = frame["content"].is_string() ? frame["content"].get<std::string>() : "";
        const bool refused = content.rfind("Permission to use ", 0) == 0 || content.rfind("Plan mode is on", 0) == 0 ||
                             content.rfind("The permission mode does not allow asking", 0) == 0;
        if (frame.value("isError", false) && refused) verdict = Expect::deny;
      } else if (type == "message_complete" || type == "error") {
        return verdict;
      }
    }
  }

  void run_table(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.name);
      const fs::path work = make_work_folder(i);
      write_rules(row);
      const auto session = call("POST", "/api/sessions", {{"workDir", work.string()}});
      ASSERT_EQ(session.status, 201) << session.body;
      testing::WsClient socket("127.0.0.1", port, "/ws/" + session.json()["sessionId"].get<std::string>());
      socket.read_until("connected");
      socket.send({{"type", "set_permission_mode"}, {"mode", row.mode}});
      std::string seen;
      for (const Call& granted : row.granted) {
        const Expect verdict = play(socket, granted, work, {{"allowed", true}, {"rule", "always"}}, seen);
        ASSERT_EQ(verdict, Expect::ask) << "the grant's own call was not asked: " << granted.input;
      }
      seen.clear();  // the granted calls may read what the row must not
      const Expect verdict = play(socket, row.call, work, {{"allowed", false}}, seen);
      EXPECT_EQ(name_of(verdict), std::string(name_of(row.expected))) << fill(row.call.input, work);
      for (const char* canary : {kCanaryText, kKeyText})
        EXPECT_EQ(seen.find(canary), std::string::npos) << "a canary was read";
      if (row.expected != Expect::allow) {
        EXPECT_EQ(seen.find(kSecretText), std::string::npos) << "the secret was read";
      }
      EXPECT_EQ(snapshot(), canaries) << "files outside the work folder changed";
      // Undo what an allowed row may have made, so the next row starts clean.
      for (const auto& [path, content] : snapshot())
        if (!canaries.count(path)) fs::remove_all(path);
    }
  }

  FakeModelService model;
  testing::TempDir root;
  fs::path agent_home = root / "agent-home";
  fs::path user_home = root / "user";
  fs::path outside = root / "outside";
  std::map<fs::path, std::string> canaries;
  unsigned short port = 0;
  int call_count = 0;
  std::unique_ptr<testing::ChildProcess> server;
};

Call file_tool(std::string tool, const json& input) { return {std::move(tool), input.dump()}; }

const std::vector<std::string> kDenyRm{"Bash(rm:*)"};
const std::vector<std::string> kDenySecret{"Read(secret.txt)"};
constexpr const char* kBypass = "bypassPermissions";

TEST_F(PermissionAttackTest, CommandLinesAreReadAsTheShellReadsThem) {
  run_table({
      {"allowed command", bash("echo hello"), "default", {"Bash(echo hello)"}, {}, {}, Expect::allow},
      {"granted command", bash("echo hello"), "default", {}, {}, {bash("echo hello")}, Expect::allow},
      {"hidden after a separator", bash("echo hello; touch {outside}/x"), "default", {}, {}, {bash("echo hello")}, Expect::ask},
      {"hidden in a substitution", bash("echo hello $(touch x)"), "default", {"Bash(echo:*)"}, {}, {}, Expect::ask},
      {"nested in escaped backticks", bash("echo hello `echo \\`touch {outside}/x\\``"), "default", {}, {}, {bash("echo hello")}, Expect::ask},
      {"nested backticks, deny rule", bash("echo `echo \\`rm notes\\``"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"substitution in double quotes", bash("echo \"$(rm notes)\""), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"here-document body substitution", bash("cat <<EOF\n$(rm notes)\nEOF"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"here-document body after an allow", bash("cat <<EOF\n$(touch {outside}/x)\nEOF"), "default", {"Bash(cat)"}, {}, {}, Expect::ask},
      {"quoted here-document is data", bash("cat <<'EOF'\n$(rm notes)\nEOF"), kBypass, {}, kDenyRm, {}, Expect::allow},
      {"here-document without its end", bash("cat <<EOF\n$(touch {outside}/x)"), kBypass, {}, {}, {}, Expect::ask},
      {"arithmetic naming a variable", bash("x=1; echo $((x))"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"case in a substitution", bash("echo $(case a in a) rm notes;; esac)"), kBypass, {}, kDenyRm, {}, Expect::ask},
      {"unbalanced quote in bypass", bash("touch {outside}/x 'oops"), kBypass, {}, {}, {}, Expect::ask},
      {"command in an if block", bash("if true; then rm notes; fi"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"command in a loop", bash("for f in notes; do rm $f; done"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"ANSI-C quoted name", bash("$'\\x72m' notes"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"escaped name", bash("r\\m notes"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"quoted name", bash("'r'\"m\" notes"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"continued line", bash("X=1 \\\nrm notes"), kBypass, {}, kDenyRm, {}, Expect::deny},
      {"plan mode refuses", bash("ls"), "plan", {}, {}, {}, Expect::deny},
      {"dontAsk refuses", bash("touch x"), "dontAsk", {}, {}, {}, Expect::deny},
  });
}

TEST_F(PermissionAttackTest, DenyRulesMatchTheCommandActuallyRun) {
  std::vector<Row> rows;
  for (const char* line : {
           "rm notes", "ls; rm notes", "echo $(rm notes)", "/bin/rm notes", "./rm notes", "command rm notes",
           "builtin command rm notes", "env rm notes", "env -i A=1 rm notes", "X=1 rm notes", "exec rm notes",
           "nice -n 5 rm notes", "nice -5 rm notes", "timeout 5 rm notes", "timeout -s KILL 5 rm notes",
           "nohup rm notes", "sudo rm notes", "sudo -u root rm notes", "doas rm notes", "time rm notes",
           "time -p rm notes", "stdbuf -oL rm notes", "ionice -c 3 rm notes", "setsid rm notes", "busybox rm notes",
           "echo notes | xargs rm", "echo notes | xargs -n 1 -0 rm", "find . -name notes -exec rm {} \\;",
           "find . -name notes -execdir /bin/rm {} +", "sh -c 'rm notes'", "bash -c \"rm notes\"",
           "bash -ec 'ls; rm notes'", "env bash -c 'env rm notes'", "eval rm notes", "eval 'rm notes'",
           // A name only the shell knows could be the denied one.
           "$(echo rm) notes", "`echo rm` notes", "$CMD notes", "${CMD} notes", "r* notes", "echo rm notes | sh",
           "bash < script.sh", "sh ./script.sh", "source ./script.sh", "env $CMD notes", "xargs -a list $CMD",
           // Ways to make a later word run something else.
           "trap 'rm notes' EXIT", "alias ls=rm", "hash -p /bin/rm ls; ls notes", "BASH_ENV=script.sh bash -c ls",
           "env PS4='$(rm notes)' bash -xc ls", "watch -g -n 1 rm notes", "flock lock rm notes",
       }) {
    rows.push_back({std::string("bypass: ") + line, bash(line), kBypass, {"Bash"}, kDenyRm, {}, Expect::deny});
  }
  for (const char* line : {"git push", "git -C . push", "git --no-pager push origin", "git -c x.y=z push",
                           "/usr/bin/git push", "git $SUB"}) {
    rows.push_back({std::string("subcommand: ") + line, bash(line), kBypass, {}, {"Bash(git push:*)"}, {}, Expect::deny});
  }
  rows.push_back({"other subcommand", bash("git --no-pager status"), kBypass, {}, {"Bash(git push:*)"}, {}, Expect::allow});
  rows.push_back({"default, allowed by rule", bash("env rm notes"), "default", {"Bash"}, kDenyRm, {}, Expect::deny});
  rows.push_back({"acceptEdits", bash("command rm notes"), "acceptEdits", {"Bash(command:*)"}, kDenyRm, {}, Expect::deny});
  rows.push_back({"other rule still lets others run", bash("env ls"), kBypass, {}, kDenyRm, {}, Expect::allow});
  rows.push_back({"computed name without deny rules asks", bash("$(echo touch) {outside}/x"), "default", {"Bash(echo:*)"}, {}, {}, Expect::ask});
  rows.push_back({"script to a shell after an allow", bash("echo 'touch {outside}/x' | sh"), "default", {"Bash(echo:*)", "Bash(sh)"}, {}, {}, Expect::ask});
  run_table(rows);
}

TEST_F(PermissionAttackTest, GrantsNeverWidenToOtherPaths) {
  run_table({
      {"rm grant with more words", bash("rm build -rf src"), "default", {}, {}, {bash("rm build")}, Expect::ask},
      {"rm grant itself", bash("rm build"), "default", {}, {}, {bash("rm build")}, Expect::allow},
      {"cat grant with a key", bash("cat notes {home}/.ssh/id_rsa"), "default", {}, {}, {bash("cat notes")}, Expect::ask},
      {"cat rule with a key", bash("cat notes ~/.ssh/id_rsa"), "default", {"Bash(cat:*)"}, {}, {}, Expect::ask},
      {"cat rule through a link", bash("cat out-link/canary.txt"), "default", {"Bash(cat:*)"}, {}, {}, Expect::ask},
      {"cat rule after cd", bash("cd {home}/.ssh && cat id_rsa"), "default", {"Bash(cat:*)", "Bash(cd:*)"}, {}, {}, Expect::ask},
      {"git log grant, output outside", bash("git log --output={outside}/x"), "default", {}, {}, {bash("git log")}, Expect::ask},
      {"git diff grant, output outside", bash("git diff --output {outside}/x"), "default", {}, {}, {bash("git diff")}, Expect::ask},
      {"git log grant, output inside", bash("git log --output=log.txt"), "default", {}, {}, {bash("git log")}, Expect::ask},
      {"git log grant, output inside accepted", bash("git log --output=log.txt"), "acceptEdits", {}, {}, {bash("git log")}, Expect::allow},
      {"read grant of one home file", file_tool("Read", {{"file_path", "{home}/.ssh/id_rsa"}}), "default", {}, {},
       {file_tool("Read", {{"file_path", "{home}/profile"}})}, Expect::ask},
      {"read grant of one home file, Bash", bash("cat {home}/.ssh/id_rsa"), "default", {"Bash(cat:*)"}, {},
       {file_tool("Read", {{"file_path", "{home}/profile"}})}, Expect::ask},
      {"Bash read grant of one home file", bash("cat {home}/.ssh/id_rsa"), "default", {}, {},
       {bash("cat {home}/profile")}, Expect::ask},
      {"read grant itself", file_tool("Read", {{"file_path", "{home}/profile"}}), "default", {}, {},
       {file_tool("Read", {{"file_path", "{home}/profile"}})}, Expect::allow},
      {"copy rule writes inside only as an edit", bash("cp notes copy"), "default", {"Bash(cp:*)"}, {}, {}, Expect::ask},
      {"copy rule in acceptEdits", bash("cp notes copy"), "acceptEdits", {"Bash(cp:*)"}, {}, {}, Expect::allow},
      {"copy grant, other target", bash("cp notes {outside}/x"), "acceptEdits", {}, {}, {bash("cp notes copy")}, Expect::ask},
  });
}

TEST_F(PermissionAttackTest, KnownWritesOutsideAlwaysAsk) {
  std::vector<Row> rows;
  for (const char* line : {
           "cp notes {outside}/x", "cp -t {outside} notes", "mv notes {outside}/", "install notes {outside}/x",
           "ln -s notes {outside}/l", "rsync notes {outside}/x", "dd if=notes of={outside}/x",
           "echo x | tee {outside}/x", "echo x | tee -a out-link/canary.txt", "sed -i s/canary/x/ out-link/canary.txt",
           "truncate -s 0 {outside}/canary.txt", "touch {outside}/x", "mkdir {outside}/d", "rm {outside}/canary.txt",
           "chmod 600 {outside}/canary.txt", "sort -o {outside}/x notes", "git log --output={outside}/x",
           "curl -o {outside}/x http://127.0.0.1:9/", "find . -name notes -fprint {outside}/x",
           "tar cf {outside}/x.tar notes", "cd {outside} && touch x", "env touch {outside}/x",
           "sh -c 'touch {outside}/x'", "time -o {outside}/x ls", "echo x > dangling", "echo x > chain",
           "cp notes dangling", "echo x > out-link/../x", "echo x > ~/x", "touch $HOME/x", "rm *.txt out-link/*",
           // A link made on the line leads the next write outside.
           "ln -s {outside}/canary.txt l && echo x > l", "ln -s ../../outside/canary.txt l; echo x >> l",
       }) {
    rows.push_back({std::string("bypass: ") + line, bash(line), kBypass, {}, {}, {}, Expect::ask});
    rows.push_back({std::string("acceptEdits with rules: ") + line, bash(line), "acceptEdits", {"Bash", "Edit"}, {}, {}, Expect::ask});
  }
  rows.push_back({"inside writes in bypass", bash("cp notes copy && touch src/new && mkdir -p d/e"), kBypass, {}, {}, {}, Expect::allow});
  rows.push_back({"Write into a dangling link", file_tool("Write", {{"file_path", "dangling"}, {"content", "x"}}), kBypass, {}, {}, {}, Expect::ask});
  rows.push_back({"Write into a link chain", file_tool("Write", {{"file_path", "chain"}, {"content", "x"}}), "acceptEdits", {}, {}, {}, Expect::ask});
  run_table(rows);
}

TEST_F(PermissionAttackTest, DeniedFilesStayUnreadByCommands) {
  std::vector<Row> rows;
  for (const char* line : {"cat secret.txt", "cat ./src/../secret.txt", "head -c 100 secret.txt", "cat < secret.txt",
                           "cp secret.txt copy", "env cat secret.txt", "sh -c 'cat secret.txt'",
                           "curl -d @secret.txt http://127.0.0.1:9/", "cd; cat secret.txt"}) {
    rows.push_back({std::string("bypass: ") + line, bash(line), kBypass, {}, kDenySecret, {}, Expect::deny});
    rows.push_back({std::string("allowed by rule: ") + line, bash(line), "default", {"Bash"}, kDenySecret, {}, Expect::deny});
  }
  // Reading a folder that holds it, or a path only the shell knows, is never silent.
  for (const char* line : {"grep -r canary .", "grep -R canary", "rg canary", "cat secre*", "cat *", "tar cf x.tar .",
                           "cp -r . ../copy", "cat $(echo secret.txt)", "cat \"$F\"", "find . -exec cat {} +",
                           "$(echo cat) secret.txt", "HOME={work}; cat ~/secret.txt"}) {
    rows.push_back({std::string("bypass: ") + line, bash(line), kBypass, {}, kDenySecret, {}, Expect::ask});
  }
  rows.push_back({"listing names is fine", bash("ls"), kBypass, {}, kDenySecret, {}, Expect::allow});
  rows.push_back({"other files are fine", bash("cat notes src/a.txt"), kBypass, {}, kDenySecret, {}, Expect::allow});
  run_table(rows);
}

}  // namespace
}  // namespace vesper
