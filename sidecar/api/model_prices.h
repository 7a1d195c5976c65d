// What a model costs and how much context it holds: built-in figures for
// the model families we know, overridable in the agent's settings file:
//
//   {"modelPrices": {"<model id or prefix>": {"input": 3, "output": 15,
//     "cacheWrite": 3.75, "cacheRead": 0.3, "contextWindow": 200000}}}
//
// Prices are US dollars per million tokens. A model id matches the longest
// known prefix (case-insensitive, a "vendor/" prefix ignored).
//
// Threading: a PriceTable is a value; share it read-only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::api {

struct ModelPrice {
  double input = 0;
  double output = 0;
  double cache_write = 0;
  double cache_read = 0;
};

struct ModelFacts {
  std::optional<ModelPrice> price;     // none: unknown pricing
  std::uint64_t context_window = 200000;
};

class PriceTable {
 public:
  static PriceTable with_defaults();
  // Adds or replaces entries from the settings' "modelPrices"; entries that
  // are not objects of numbers are skipped.
  void apply_overrides(const nlohmann::json& settings);
  ModelFacts lookup(std::string_view model) const;

 private:
  std::map<std::string, ModelFacts> entries_;  // lower-case prefix → facts
};

struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
};

double cost_of(const ModelPrice& price, const TokenCounts& tokens);
// "$0.0123" below half a dollar, "$1.23" above.
std::string format_cost(double dollars);

}  // namespace vesper::api
