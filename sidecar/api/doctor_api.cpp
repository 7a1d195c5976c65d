// The server's doctor: a report of checks and a safe repair, each answered
// within the three seconds the page gives them.

#include "api/routes.h"
#include "diagnostics/doctor.h"

namespace vesper::api {

namespace {

diagnostics::DoctorSetup doctor_setup(Services& services) {
  diagnostics::DoctorSetup setup;
  setup.agent_home = services.agent_home;
  setup.default_connection = services.active_connection;
  return setup;
}

}  // namespace

void add_doctor_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/doctor/report", [&services](http::Request&) {
    return http::json_response(200, {{"report", diagnostics::doctor_report(doctor_setup(services))}});
  });
  router.add("POST", "/api/doctor/repair", [&services](http::Request& request) {
    http::parse_json_object(request);  // {} or nothing; anything else is a client fault
    return http::json_response(200, {{"result", diagnostics::doctor_repair(doctor_setup(services))}});
  });
}

}  // namespace vesper::api
