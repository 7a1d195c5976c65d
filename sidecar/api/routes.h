/*
 * Declares one registration function per endpoint group, and add_all_routes, which calls all
 * twenty with the same router and the same shared Services. Each group adds its own routes.
 * Handlers may keep a reference to Services, as the proxy group does, so Services must outlive the
 * router.
 */
#pragma once
// Endpoint groups; each adds its routes to the router.

#include "api/services.h"
#include "http/router.h"

namespace vesper::api {

void add_health_routes(http::Router& router, Services& services);
void add_diagnostics_routes(http::Router& router, Services& services);
void add_session_routes(http::Router& router, Services& services);
void add_filesystem_routes(http::Router& router, Services& services);
void add_desktop_ui_routes(http::Router& router, Services& services);
void add_permission_routes(http::Router& router, Services& services);
void add_model_routes(http::Router& router, Services& services);
void add_provider_routes(http::Router& router, Services& services);
void add_provider_test_routes(http::Router& router, Services& services);
void add_settings_routes(http::Router& router, Services& services);
void add_h5_access_routes(http::Router& router, Services& services);
void add_zelvo_routes(http::Router& router, Services& services);
void add_task_routes(http::Router& router, Services& services);
void add_slash_command_routes(http::Router& router, Services& services);
void add_workspace_routes(http::Router& router, Services& services);
void add_proxy_routes(http::Router& router, Services& services);
void add_checkpoint_routes(http::Router& router, Services& services);
void add_inspection_routes(http::Router& router, Services& services);
void add_activity_stats_routes(http::Router& router, Services& services);
void add_doctor_routes(http::Router& router, Services& services);

// A new group needs both a declaration above and a call here; a group that is declared but never
// called adds no routes.
inline void add_all_routes(http::Router& router, Services& services) {
  add_health_routes(router, services);
  add_diagnostics_routes(router, services);
  add_session_routes(router, services);
  add_filesystem_routes(router, services);
  add_desktop_ui_routes(router, services);
  add_permission_routes(router, services);
  add_model_routes(router, services);
  add_provider_routes(router, services);
  add_provider_test_routes(router, services);
  add_settings_routes(router, services);
  add_h5_access_routes(router, services);
  add_zelvo_routes(router, services);
  add_task_routes(router, services);
  add_slash_command_routes(router, services);
  add_workspace_routes(router, services);
  // The proxy handlers read services.active_connection on each request, not at registration, so a
  // connection source set after this call still takes effect.
  add_proxy_routes(router, services);
  add_checkpoint_routes(router, services);
  add_inspection_routes(router, services);
  add_activity_stats_routes(router, services);
  add_doctor_routes(router, services);
}

}  // namespace vesper::api
