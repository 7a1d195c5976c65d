/*
 * Routes a named invocation to a registered command. Sync commands are wrapped into the async
 * form. dispatch checks plugin permission, then existence, then argument shape, in that order,
 * before the body runs. Every reply passes through a once-only guard, so later replies are
 * dropped, and dispatch_now collects the answer of commands that reply before it returns.
 */
#include "shell/framework/dispatcher.h"

#include <atomic>
#include <memory>

namespace zelvo::framework {
namespace {

// Wraps a reply so that it is delivered at most once, whatever the command does.
Reply once(Reply reply) {
  // Copies of the wrapped reply share this flag, and exchange lets only the first caller through,
  // even across threads.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](CommandResult result) {
    if (!answered->exchange(true)) reply(std::move(result));
  };
}

}  // namespace

void Dispatcher::add(const std::string& name, SyncCommand command) {
  commands_[name] = [command = std::move(command)](const Args& args, const CommandContext& context, Reply reply) {
    reply(command(args, context));
  };
}

void Dispatcher::add_async(const std::string& name, AsyncCommand command) { commands_[name] = std::move(command); }

void Dispatcher::dispatch(const std::string& name, const nlohmann::json& args, const std::string& window_label,
                          Reply reply) const {
  reply = once(std::move(reply));
  // Permission is checked before lookup, so an unlisted plugin command is refused even when it is
  // not registered; a null permissions pointer refuses every plugin command.
  if (is_plugin_command(name) && !(permissions_ && permissions_->allows(window_label, name))) {
    reply(CommandResult::failure(name + " not allowed on window " + window_label));
    return;
  }
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(CommandResult::failure("command " + name + " not found"));
    return;
  }
  static const nlohmann::json kEmptyObject = nlohmann::json::object();
  // Null args become an empty object, so commands with only optional arguments accept a missing
  // payload.
  const nlohmann::json& object = args.is_null() ? kEmptyObject : args;
  if (!object.is_object()) {
    reply(CommandResult::failure("invalid args for command `" + name + "`: expected an object"));
    return;
  }
  CommandContext context{name, window_label};
  try {
    it->second(Args(object, name), context, reply);
  } catch (const InvalidArguments& error) {
    reply(CommandResult::failure(error.what()));
  } catch (const std::exception& error) {
    reply(CommandResult::failure("command " + name + " failed: " + error.what()));
  }
}

CommandResult Dispatcher::dispatch_now(const std::string& name, const nlohmann::json& args,
                                       const std::string& window_label) const {
  // This default stays when the command has not replied by the time dispatch returns.
  CommandResult result = CommandResult::failure("command " + name + " did not answer");
  dispatch(name, args, window_label, [&result](CommandResult answer) { result = std::move(answer); });
  return result;
}

}  // namespace zelvo::framework
