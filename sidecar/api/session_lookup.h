#pragma once
// The session a "/api/sessions/{id}/..." request names.

#include "api/services.h"
#include "http/http_message.h"
#include "storage/session_store.h"

namespace vesper::api {

// The session of the request's `id`; a 404 ("NOT_FOUND") when there is none.
storage::SessionRecord require_session(Services& services, const http::Request& request);

// The background-task notices a transcript holds (after its last "/clear"):
// the latest `data` of each task, in the order the tasks started.
nlohmann::json stored_task_notifications(const std::filesystem::path& transcript);

}  // namespace vesper::api
