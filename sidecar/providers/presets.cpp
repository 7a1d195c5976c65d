/*
 * Builds a constant table of provider presets once, on first use, and offers lookup by id and the
 * JSON form that the presets listing returns. presets() keeps the table in a function-local static
 * that an immediately invoked lambda fills. Every call shares that one vector, so pointers from
 * find_preset stay valid for the life of the program. make_preset creates each entry, and the
 * entry's optional fields (context windows, default env, links, promo text, featured flag) are
 * then set through list.back() before the next push.
 */
#include "providers/presets.h"

namespace vesper::providers {

using nlohmann::json;

namespace {

// Fills only the fields every preset has, and the caller sets the rest on the returned value. The
// arguments are taken by value and moved in. An omitted model mapping leaves all four slots blank,
// as in the custom entry.
Preset make_preset(std::string id, std::string name, std::string base_url, std::string api_format, std::string auth_strategy,
                   ModelMapping models = {}) {
  Preset preset;
  preset.id = std::move(id);
  preset.name = std::move(name);
  preset.base_url = std::move(base_url);
  preset.api_format = std::move(api_format);
  preset.auth_strategy = std::move(auth_strategy);
  preset.default_models = std::move(models);
  return preset;
}

}  // namespace

const std::vector<Preset>& presets() {
  // C++ runs the initialisation of a static local exactly once, even when several threads make the
  // first call together. That is what lets the header allow calls from any thread.
  static const std::vector<Preset> table = [] {
    std::vector<Preset> list;
    // Model lists are brace-initialised by position in main, lite, pro, max order. Here main and
    // max both name the largest model.
    list.push_back(make_preset(kOfficialPresetId, "Vesper Official", "", "hollin", "auth_token", {"vesper-max-4-7", "vesper-lite-4-5", "vesper-pro-4-6", "vesper-max-4-7"}));
    // list.back() is the entry just pushed, so these assignments must come before the next
    // push_back, which would move back() on to the new entry.
    list.back().context_windows = {{"vesper-max-4-7", 1'000'000}, {"vesper-pro-4-6", 200'000}, {"vesper-lite-4-5", 200'000}};
    list.back().needs_api_key = false;
    // Custom has no base address and no models: the form starts empty for it.
    list.push_back(make_preset(kCustomPresetId, "Custom", "", "hollin", "auth_token"));
    list.push_back(make_preset("vesper-api", "Vesper API", "https://api.vesper.ai", "hollin", "api_key", {"vesper-max-4-7", "vesper-lite-4-5", "vesper-pro-4-6", "vesper-max-4-7"}));
    list.back().context_windows = {{"vesper-max-4-7", 1'000'000}, {"vesper-pro-4-6", 200'000}, {"vesper-lite-4-5", 200'000}};
    list.back().website_url = "https://vesper.ai";
    list.back().api_key_url = "https://console.vesper.ai/keys";
    list.back().promo_text = "Use your Vesper API key with the native Messages format.";
    list.push_back(make_preset("openai-chat", "OpenAI (Chat Completions)", "https://api.openai.com/v1", "openai_chat", "auth_token", {"gpt-4.1", "gpt-4.1-mini", "gpt-4.1", "gpt-4.1"}));
    list.back().context_windows = {{"gpt-4.1", 1'047'576}, {"gpt-4.1-mini", 1'047'576}};
    list.back().website_url = "https://platform.openai.com";
    list.back().api_key_url = "https://platform.openai.com/api-keys";
    list.push_back(make_preset("openai-responses", "OpenAI (Responses)", "https://api.openai.com/v1", "openai_responses", "auth_token", {"gpt-5", "gpt-5-mini", "gpt-5", "gpt-5"}));
    list.back().context_windows = {{"gpt-5", 400'000}, {"gpt-5-mini", 400'000}};
    list.back().website_url = "https://platform.openai.com";
    list.back().api_key_url = "https://platform.openai.com/api-keys";
    list.push_back(make_preset("openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "openai_chat", "auth_token_empty_api_key", {"qwen/qwen3-coder", "openai/gpt-4.1-mini", "qwen/qwen3-coder", "qwen/qwen3-coder"}));
    list.back().website_url = "https://openrouter.ai";
    list.back().api_key_url = "https://openrouter.ai/keys";
    list.back().promo_text = "One key for hundreds of models from many vendors.";
    list.back().featured = true;
    // Local model servers: no key, their usual addresses.
    list.push_back(make_preset("ollama", "Ollama", "http://127.0.0.1:11434/v1", "openai_chat", "auth_token_empty_api_key", {"qwen2.5-coder:7b", "qwen2.5-coder:7b", "qwen2.5-coder:7b", "qwen2.5-coder:7b"}));
    // Supplies a fixed token value for the agent's environment, because needs_api_key is off and
    // no key is asked for.
    list.back().default_env = {{"HOLLIN_AUTH_TOKEN", "ollama"}};
    list.back().needs_api_key = false;
    list.back().website_url = "https://ollama.com";
    list.back().featured = true;
    list.push_back(make_preset("llama-cpp", "llama.cpp server", "http://127.0.0.1:8080/v1", "openai_chat", "dual_dummy", {"local-model", "local-model", "local-model", "local-model"}));
    list.back().needs_api_key = false;
    list.back().website_url = "https://github.com/ggml-org/llama.cpp";
    list.back().featured = true;
    list.push_back(make_preset("vllm", "vLLM", "http://127.0.0.1:8000/v1", "openai_chat", "dual_dummy", {"Qwen/Qwen2.5-Coder-7B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct",
                                       "Qwen/Qwen2.5-Coder-7B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct"}));
    list.back().context_windows = {{"Qwen/Qwen2.5-Coder-7B-Instruct", 32'768}};
    list.back().needs_api_key = false;
    list.back().website_url = "https://docs.vllm.ai";
    list.back().featured = true;
    return list;
  }();
  return table;
}

// Linear scan of the fixed table. Returns a pointer into the static vector, or nullptr for an
// unknown id.
const Preset* find_preset(const std::string& id) {
  for (const Preset& preset : presets()) {
    if (preset.id == id) return &preset;
  }
  return nullptr;
}

// Fields map to camelCase keys. The context-window and default-env maps become JSON objects keyed
// by model id or variable name, so an empty map gives {}.
json preset_json(const Preset& preset) {
  const ModelMapping& models = preset.default_models;
  return {{"id", preset.id},
          {"name", preset.name},
          {"baseUrl", preset.base_url},
          {"apiFormat", preset.api_format},
          {"authStrategy", preset.auth_strategy},
          {"defaultModels", {{"main", models.main}, {"lite", models.lite}, {"pro", models.pro}, {"max", models.max}}},
          {"modelContextWindows", preset.context_windows},
          {"defaultEnv", preset.default_env},
          {"needsApiKey", preset.needs_api_key},
          {"websiteUrl", preset.website_url},
          {"apiKeyUrl", preset.api_key_url},
          {"promoText", preset.promo_text},
          {"featured", preset.featured}};
}

}  // namespace vesper::providers
