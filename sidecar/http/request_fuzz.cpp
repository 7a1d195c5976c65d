// libFuzzer target: arbitrary bytes as an HTTP request, through Beast's parser
// with the server's limits, then everything a request meets before its
// handler: target splitting and decoding, the access decision, route matching
// and the JSON body check. Handlers themselves are not run: they touch Git and
// the file system, and their input checks are fuzzed through the reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "api/routes.h"
#include "api/services.h"
#include "http/access.h"
#include "http/http_session.h"
#include "http/request_pipeline.h"
#include "http/router.h"
#include "http/static_files.h"
#include "net/beast.h"

namespace {

using namespace vesper;

struct Server {
  Server() : home(std::filesystem::temp_directory_path() / "vesper-request-fuzz"), services(home) {
    api::add_all_routes(router, services);
  }
  std::filesystem::path home;
  api::Services services;
  http::Router router;
  http::StaticFiles static_files{{}};
  http::AccessPolicy access{services.h5};
  http::RequestPipeline pipeline{router, static_files, access};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  net::bhttp::request_parser<net::bhttp::string_body> parser;
  parser.body_limit(64 * 1024);
  parser.header_limit(16 * 1024);
  parser.eager(true);
  net::beast::error_code ec;
  parser.put(net::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  for (bool loopback : {true, false}) {
    auto message = parser.get();  // a copy: the conversion takes the body
    http::Request request = http::to_request(message);
    request.peer_is_loopback = loopback;
    request.local_address = loopback ? "127.0.0.1" : "192.0.2.1";
    request.local_port = 3000;
    // The shared screening: canonical path, Host, access and Origin checks.
    (void)server.pipeline.answers_at_once(request);
    (void)server.access.decide(request);
    (void)server.access.origin_allowed(request);
    (void)server.router.knows_path(request.path);
    try {
      (void)http::parse_json_object(request);
    } catch (const http::HttpError&) {
    }
  }
  return 0;
}
