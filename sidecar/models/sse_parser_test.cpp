#include "models/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesper::models {
namespace {

struct Parsed {
  std::vector<SseEvent> events;
  bool ok = true;
};

// Feeds `stream` in pieces of `step` bytes (0: whole).
Parsed parse(const std::string& stream, std::size_t step = 0, std::size_t limit = 1 << 20) {
  Parsed parsed;
  SseParser parser(limit);
  const auto collect = [&](const SseEvent& event) { parsed.events.push_back(event); };
  if (step == 0) step = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += step) parsed.ok = parser.feed(stream.substr(at, step), collect) && parsed.ok;
  parser.finish(collect);
  return parsed;
}

std::string describe(const std::vector<SseEvent>& events) {
  std::string text;
  for (const auto& event : events) text += "[" + event.name + "|" + event.data + "|" + event.id + "]";
  return text;
}

TEST(SseParserTest, ReadsEveryLineEndingCommentAndFieldTheSameAtAnySplit) {
  struct Case {
    const char* name;
    std::string stream;
    std::string events;
  } cases[] = {
      {"named events", "event: message_start\ndata: {\"a\":1}\n\nevent: ping\ndata: {}\n\n",
       "[message_start|{\"a\":1}|][ping|{}|]"},
      {"CRLF and CR endings", "data: one\r\n\r\ndata: two\r\rdata: three\n\n", "[|one|][|two|][|three|]"},
      {"multi-line data joins with newlines", "data: a\ndata:b\ndata:  c\n\n", "[|a\nb\n c|]"},
      {"keep-alive comments and blank runs", ": keep-alive\n\n\n\n:\ndata: x\n: inside\n\n", "[|x|]"},
      {"event without data is dropped, the name does not leak", "event: lonely\n\ndata: y\n\n", "[|y|]"},
      {"last event without its blank line", "data: [DONE]", "[|[DONE]|]"},
      {"last event ended by one newline only", "event: e\ndata: z\n", "[e|z|]"},
      {"a field without colon, unknown fields and retry", "data\nretry: 5\nfoo: bar\n\n", "[||]"},
      {"ids persist to later events", "id: 4\ndata: a\n\ndata: b\n\n", "[|a|4][|b|4]"},
      {"a byte-order mark at the start only", "\xEF\xBB\xBF" "data: bom\n\ndata: \xEF\xBB\xBFkept\n\n",
       "[|bom|][|\xEF\xBB\xBFkept|]"},
      {"values keep colons and inner spaces", "data: {\"t\": \"a: b\"} \n\n", "[|{\"t\": \"a: b\"} |]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(parse(c.stream).events), c.events);
    for (std::size_t step = 1; step <= 5; ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(describe(parse(c.stream, step).events), c.events);
    }
    // Every cut into two pieces, including the one between "\r" and "\n".
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      Parsed parsed;
      SseParser parser;
      const auto collect = [&](const SseEvent& event) { parsed.events.push_back(event); };
      parser.feed(c.stream.substr(0, cut), collect);
      parser.feed(c.stream.substr(cut), collect);
      parser.finish(collect);
      ASSERT_EQ(describe(parsed.events), c.events) << "cut at " << cut;
    }
  }
}

TEST(SseParserTest, AnOversizedLineOrEventEndsTheStreamAfterTheEventsBeforeIt) {
  const std::string big(100, 'x');
  for (std::size_t step : {0, 1, 7}) {
    SCOPED_TRACE(step);
    Parsed long_line = parse("data: ok\n\ndata: " + big + "\n\ndata: after\n\n", step, 64);
    EXPECT_FALSE(long_line.ok);
    EXPECT_EQ(describe(long_line.events), "[|ok|]");
    // Many short data lines that add up past the limit.
    std::string many = "data: ok\n\n";
    for (int i = 0; i < 20; ++i) many += "data: 0123456789\n";
    Parsed joined = parse(many + "\ndata: after\n\n", step, 64);
    EXPECT_FALSE(joined.ok);
    EXPECT_EQ(describe(joined.events), "[|ok|]");
  }
}

}  // namespace
}  // namespace vesper::models
