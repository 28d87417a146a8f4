/*
 * Checks that a server-sent event body gives the same events however the reads cut it. A table
 * pairs whole bodies with the events expected; feed() pushes the pieces through one
 * EventStreamBuffer, which carries the unfinished block from read to read, and written() flattens
 * the results for comparison. The same table is run whole, cut in two, and byte by byte. The last
 * test covers the limit on what the buffer may hold.
 */
#include "online/event_stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telv::online {
namespace {

// Each event as "name=data" with the data written compactly.
std::vector<std::string> written(const std::vector<ParsedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + "=" + e.data.dump());
  return out;
}

// The buffer has to live across the whole loop, because a block begun in one read may end in a
// later one. On an error the loop stops before the missing result is used, and the events gathered
// so far are returned.
std::vector<std::string> feed(const std::vector<std::string_view>& reads) {
  EventStreamBuffer pending;
  std::vector<std::string> out;
  for (std::string_view r : reads) {
    auto events = parse_event_stream(pending, r);
    EXPECT_TRUE(events.has_value());
    if (!events) break;
    for (auto& w : written(*events)) out.push_back(std::move(w));
  }
  return out;
}

// Balanced and valid at any depth: nested(2) is [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// wide_object(3) is {"k0":0,"k1":0,"k2":0}. The keys are distinct, so the member count is the
// number asked for.
std::string wide_object(std::size_t members) {
  std::string s = "{";
  for (std::size_t i = 0; i < members; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

// A body and the events it must give, in order; an empty list means that nothing may come out, not
// that parsing fails.
struct Case {
  const char* what;
  std::string body;
  std::vector<std::string> events;
};

std::vector<Case> cases() {
  return {
      {"CR LF line ends", "event: delta\r\ndata: [1,2]\r\n\r\n", {"delta=[1,2]"}},
      {"no space after the colon, default name", "data:7\n\n", {"message=7"}},
      {"a lone CR stays inside the line, so the data is not JSON", "data: 1\r2\n\n", {}},
      {"lone CRs end no line: the second data line is one unknown line", "data: 1\r\n\r\rdata: 2\n\n",
       {"message=1"}},
      {"two data lines are joined by LF: not one value", "data: 1\ndata: 2\n\n", {}},
      {"two data lines forming one value", "data: [1,\ndata: 2]\n\n", {"message=[1,2]"}},
      {"a later event line replaces the first and is trimmed", "event: a\nevent:   b  \ndata: null\n\n", {"b=null"}},
      {"event: alone gives the empty name", "event:\ndata: 3\n\n", {"=3"}},
      {"a comment alone", ": keep-alive\n\n", {}},
      {"an event without data", "event: ping\n\n", {}},
      {"data that is not JSON", "data: hello\n\n", {}},
      {"an empty block, then an event", "\n\ndata: {\"a\":1}\n\n", {"message={\"a\":1}"}},
      {"id, retry and short lines are skipped", "id: 9\nretry: 5\nabc\ndata: true\n\n", {"message=true"}},
      {"invalid UTF-8 becomes U+FFFD inside a string", "data: \"a\xff\"\n\n", {"message=\"a\xef\xbf\xbd\""}},
      {"events in order, the tail held", "event: x\ndata: 1\n\nevent: y\ndata: 2\n\nevent: z\ndata: 3",
       {"x=1", "y=2"}},
      {"hostile data is dropped and the stream goes on",
       "data: " + nested(100'000) + "\n\ndata: [[[[\n\ndata: " + wide_object(10'001) + "\n\ndata: " +
           wide_object(3) + "\n\n",
       {"message=" + wide_object(3)}},
  };
}

TEST(EventStreamParser, ReadsBlocksHoweverTheBodyIsCut) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(feed({c.body}), c.events);
    // Hostile bodies are long; their split points are sampled, the short ones tried at every byte.
    const std::size_t step = c.body.size() > 4096 ? c.body.size() / 7 + 1 : 1;
    // The first cut, at 0, makes the first read empty, and with a step of 1 the last makes the
    // second one empty. A long body is cut at seven points, as seven steps of size / 7 + 1 pass
    // its end.
    for (std::size_t at = 0; at <= c.body.size(); at += step) {
      const std::string_view b(c.body);
      ASSERT_EQ(feed({b.substr(0, at), b.substr(at)}), c.events) << "split at byte " << at;
    }
  }
}

TEST(EventStreamParser, ByteByByteAndCrLfSplitAcrossReads) {
  for (const Case& c : cases()) {
    // Bodies this long would take hundreds of thousands of one-byte reads.
    if (c.body.size() > 4096) continue;
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.body.size(); ++i) bytes.push_back(std::string_view(c.body).substr(i, 1));
    EXPECT_EQ(feed(bytes), c.events);
  }
  // The event appears with the read that completes it, once.
  EventStreamBuffer pending;
  // The read ends on the CR of the blank line. A line ends at LF, so the block is still open until
  // the next read brings it.
  EXPECT_TRUE(parse_event_stream(pending, "event: delta\r\ndata: 5\r\n\r")->empty());
  EXPECT_EQ(written(*parse_event_stream(pending, "\n")), std::vector<std::string>{"delta=5"});
  // An empty read must not hand out the finished event a second time.
  EXPECT_TRUE(parse_event_stream(pending, "")->empty());
  EXPECT_EQ(pending.size(), 0u);
}

TEST(EventStreamParser, AnUnendedBlockPastTheCapEndsTheStream) {
  EventStreamBuffer pending;
  const std::string mib(std::size_t{1} << 20, 'x');
  ASSERT_TRUE(parse_event_stream(pending, "data: \"").has_value());
  // The opening text is 7 bytes, so 15 blocks of 1 MiB and a last one 7 bytes short add up to
  // exactly 16 MiB.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(parse_event_stream(pending, mib).has_value());
  // Exactly at the cap is still held.
  ASSERT_TRUE(parse_event_stream(pending, std::string(mib.size() - 7, 'x')).has_value());
  EXPECT_EQ(pending.size(), event_stream_pending_cap);
  // One byte more, with the block still open, is an error rather than an empty list of events.
  EXPECT_FALSE(parse_event_stream(pending, "x").has_value());

  // Whole events leave nothing behind, however much passes through.
  EventStreamBuffer flowing;
  const std::string event = "data: \"" + mib + "\"\n\n";
  // Seventeen events of just over 1 MiB exceed the cap in total, so this passes only if finished
  // blocks leave the buffer.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(parse_event_stream(flowing, event)->size(), 1u);
  EXPECT_EQ(flowing.size(), 0u);
}

}  // namespace
}  // namespace telv::online
