#pragma once
// The server's doctor: a report of checks on real things (the agent home,
// stored files, outside programs, the default model provider, free disk
// space) and a repair of what can be put right without touching user data.
//
// Report: {generatedAt, status, agentHome, checks: [{id, status, summary,
//   details, repairable}]}, status "ok", "warn" or "error" (the report's is
//   the worst of its checks).
// Repair: {repairedAt, changed, summary, actions: [{id, ok, summary, paths}]}.
//
// Both finish within a few seconds: the provider check is bounded by its own
// time-out and runs beside the others.
//
// Threading: any thread; blocks, so callers run it on a worker thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "models/connection.h"

namespace vesper::diagnostics {

struct DoctorSetup {
  std::filesystem::path agent_home;
  // The default provider's connection; nullopt (or unset) when none is configured.
  std::function<std::optional<models::Connection>()> default_connection;
  std::chrono::milliseconds provider_timeout{2000};
  std::uintmax_t low_space_warning = std::uintmax_t{1} << 30;   // 1 GiB
  std::uintmax_t low_space_error = std::uintmax_t{100} << 20;   // 100 MiB
};

// Copies of damaged files kept per stored file; older ones go in a repair.
inline constexpr std::size_t kDamagedCopiesKept = 3;

nlohmann::json doctor_report(const DoctorSetup& setup);
nlohmann::json doctor_repair(const DoctorSetup& setup);

}  // namespace vesper::diagnostics
