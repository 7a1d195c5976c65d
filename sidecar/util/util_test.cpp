/*
 * Checks token and UUID shape, query-string and path decoding, and server URL parsing with
 * reconnect backoff.
 */
#include <gtest/gtest.h>

#include <set>

#include "adapters/server_address.h"
#include "http/url.h"
#include "util/random.h"

namespace vesper {
namespace {

TEST(RandomTest, TokensAndIdsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = util::random_token(24);
    // 24 bytes are 192 bits, exactly 32 six-bit characters, so no padding character is added.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_TRUE(seen.insert(token).second);
  }
  const std::string uuid = util::random_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  // Index 14 is the first hex digit of byte 6, the version nibble; index 19 is the first digit of
  // byte 8, whose top bits 10 allow only 8 to b.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
}

TEST(UrlTest, DecodesTargetsAndRejectsBrokenEscapes) {
  http::Target target = http::split_target("/api/x?path=%2Ftmp%2Fa%20b&q=a+b&flag&path=second");
  EXPECT_EQ(target.path, "/api/x");
  // With `path` given twice, the first value is the one expected; `+` becomes a space in the
  // query.
  EXPECT_EQ(target.query["path"], "/tmp/a b");
  EXPECT_EQ(target.query["q"], "a b");
  EXPECT_EQ(target.query["flag"], "");
  EXPECT_FALSE(http::percent_decode("%4"));
  EXPECT_FALSE(http::percent_decode("%zz"));
  // The empty segment between the two slashes is dropped, and %2F decodes inside a segment instead
  // of splitting it.
  EXPECT_EQ(*http::decoded_segments("/ws/a%2Fb//c"), (std::vector<std::string>{"ws", "a/b", "c"}));
}

TEST(AdapterBridgeTest, ParsesServerUrlsAndBacksOff) {
  adapters::ServerAddress address;
  ASSERT_TRUE(adapters::parse_server_url("ws://127.0.0.1:3456", address));
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_EQ(address.port, "3456");
  EXPECT_EQ(address.base_path, "");
  ASSERT_TRUE(adapters::parse_server_url("ws://localhost:80/base/", address));
  EXPECT_EQ(address.base_path, "/base");
  for (const char* bad : {"http://127.0.0.1:1", "ws://127.0.0.1", "ws://:80", "ws://h:8x"}) {
    EXPECT_FALSE(adapters::parse_server_url(bad, address)) << bad;
  }
  // Delays double from one second and stay at 30 from the sixth attempt on.
  const int expected_seconds[] = {1, 2, 4, 8, 16, 30, 30};
  for (int attempt = 0; attempt < 7; ++attempt) {
    EXPECT_EQ(adapters::backoff_delay(attempt), std::chrono::seconds(expected_seconds[attempt])) << attempt;
  }
}

}  // namespace
}  // namespace vesper
