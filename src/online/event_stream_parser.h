#pragma once
// Cuts a server-sent event body into events as its pieces arrive. Each event's data is one JSON
// value read through the program's outside-JSON reader; events without data or whose data is
// not one acceptable JSON value are dropped and the stream goes on.
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telv::online {

using Json = nlohmann::ordered_json;

struct ParsedEvent {
  std::string name;
  Json data;
};

// Bytes received that do not form a whole event yet. Line ends are normalised as bytes arrive
// (CR LF becomes LF; a CR at the very end is held until the next piece says what follows it), so
// each byte is looked at a bounded number of times however the body is cut.
class EventStreamBuffer {
 public:
  std::size_t size() const { return bytes_.size() - start_; }

 private:
  friend struct EventStreamParser;
  std::string bytes_;
  std::size_t start_ = 0;  // bytes before it belong to events already returned
  std::size_t scanned_ = 0;  // no LF LF pair starts before it (relative to `bytes_`)
};

// A peer that never ends an event would otherwise fill memory until the request times out.
inline constexpr std::size_t event_stream_pending_cap = std::size_t{16} << 20;

enum class EventStreamError { too_large };

// Appends `bytes` to `pending` and returns every event it now completes, in order. Fails once the
// incomplete tail is longer than `event_stream_pending_cap`; the stream then ends as a failed read
// does.
common::Result<std::vector<ParsedEvent>, EventStreamError> parse_event_stream(EventStreamBuffer& pending,
                                                                              std::string_view bytes);

}  // namespace telv::online
