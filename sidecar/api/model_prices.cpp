#include "api/model_prices.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/ascii_case.h"
#include "common/json_reader.h"

namespace vesper::api {

namespace {

}  // namespace

PriceTable PriceTable::with_defaults() {
  struct Row {
    const char* prefix;
    ModelPrice price;
    std::uint64_t window;
  };
  // Published list prices at the time of writing; the settings file overrides them.
  static const Row kRows[] = {
      {"claude-opus-4-5", {5, 25, 6.25, 0.5}, 200000},      {"claude-opus-4", {15, 75, 18.75, 1.5}, 200000},
      {"claude-sonnet-4", {3, 15, 3.75, 0.3}, 200000},      {"claude-haiku-4", {1, 5, 1.25, 0.1}, 200000},
      {"claude-3-7-sonnet", {3, 15, 3.75, 0.3}, 200000},    {"claude-3-5-sonnet", {3, 15, 3.75, 0.3}, 200000},
      {"claude-3-5-haiku", {0.8, 4, 1, 0.08}, 200000},      {"gpt-5", {1.25, 10, 1.25, 0.125}, 400000},
      {"gpt-4.1-mini", {0.4, 1.6, 0.4, 0.1}, 1047576},      {"gpt-4.1", {2, 8, 2, 0.5}, 1047576},
      {"gpt-4o-mini", {0.15, 0.6, 0.15, 0.075}, 128000},    {"gpt-4o", {2.5, 10, 2.5, 1.25}, 128000},
      {"o3", {2, 8, 2, 0.5}, 200000},                       {"o4-mini", {1.1, 4.4, 1.1, 0.275}, 200000},
      {"vesper-offline-scripted", {0, 0, 0, 0}, 200000},
  };
  PriceTable table;
  for (const auto& row : kRows) table.entries_[row.prefix] = ModelFacts{row.price, row.window};
  return table;
}

void PriceTable::apply_overrides(const nlohmann::json& settings) {
  const zelvo::json::JsonReader reader(settings, "settings.json", [](const std::string&) {});
  const auto prices = reader["modelPrices"];
  if (!prices.is_object()) return;
  for (const auto& [model, value] : prices.raw().items()) {
    const zelvo::json::JsonReader entry(value, "modelPrices." + model, [](const std::string&) {});
    if (!entry.is_object()) continue;
    auto& facts = entries_[zelvo::ascii_lower(model)];
    const auto number = [&](const char* key, double fallback) {
      const auto field = entry[key];
      return field.present() && field.raw().is_number() && field.raw().get<double>() >= 0 ? field.raw().get<double>()
                                                                                           : fallback;
    };
    const ModelPrice base = facts.price.value_or(ModelPrice{});
    if (entry["input"].present() || entry["output"].present() || facts.price) {
      facts.price = ModelPrice{number("input", base.input), number("output", base.output),
                               number("cacheWrite", base.cache_write), number("cacheRead", base.cache_read)};
    }
    const double window = number("contextWindow", static_cast<double>(facts.context_window));
    if (window >= 1) facts.context_window = static_cast<std::uint64_t>(window);
  }
}

ModelFacts PriceTable::lookup(std::string_view model) const {
  auto id = zelvo::ascii_lower(model);
  if (const auto slash = id.rfind('/'); slash != std::string::npos) id.erase(0, slash + 1);
  const ModelFacts* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, facts] : entries_) {
    if (id.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best_length) {
      best = &facts;
      best_length = prefix.size();
    }
  }
  return best ? *best : ModelFacts{};
}

double cost_of(const ModelPrice& price, const TokenCounts& tokens) {
  return (static_cast<double>(tokens.input) * price.input + static_cast<double>(tokens.output) * price.output +
          static_cast<double>(tokens.cache_write) * price.cache_write +
          static_cast<double>(tokens.cache_read) * price.cache_read) /
         1e6;
}

std::string format_cost(double dollars) {
  char text[32];
  std::snprintf(text, sizeof text, dollars < 0.5 ? "$%.4f" : "$%.2f", std::max(0.0, dollars));
  return text;
}

}  // namespace vesper::api
