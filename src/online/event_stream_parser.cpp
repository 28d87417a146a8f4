/*
 * Gathers the pieces of a body in one buffer and turns the blocks that a blank line ends into
 * events. CR LF pairs are reduced first, so that the search only has to look for LF LF; it resumes
 * near where the last call stopped. The buffer carries that position between calls, so it serves
 * one stream, fed in order.
 */
#include "online/event_stream_parser.h"

#include "common/json_reader.h"
#include "common/url.h"
#include "study/common/unicode_text.h"

#include <algorithm>
#include <cstring>

namespace telv::online {

struct EventStreamParser {
  // Appends `in` without the CR of any CR LF pair, including one split from the previous piece.
  static void append_normalised(EventStreamBuffer& b, std::string_view in) {
    if (in.empty()) return;
    std::string& out = b.bytes_;
    // Example: with "x\n\r" held, `scanned_` is 2. A piece starting with LF drops the CR and
    // lowers it to 1, where the pair in "x\n\n" begins; a search from 2 would miss it.
    if (!out.empty() && out.back() == '\r' && in.front() == '\n') {
      out.pop_back();
      // The LF before the dropped CR may now start a pair.
      if (!out.empty()) b.scanned_ = std::min(b.scanned_, out.size() - 1);
    }
    out.reserve(out.size() + in.size());
    std::size_t i = 0;
    while (i < in.size()) {
      const void* cr = std::memchr(in.data() + i, '\r', in.size() - i);
      const std::size_t end = cr == nullptr ? in.size() : static_cast<std::size_t>(static_cast<const char*>(cr) - in.data());
      out.append(in.data() + i, end - i);
      if (end == in.size()) break;
      // A CR stays unless an LF follows it; a CR that ends the piece stays for now.
      if (end + 1 >= in.size() || in[end + 1] != '\n') out.push_back('\r');
      i = end + 1;
    }
  }

  static void read_block(std::string_view block, std::vector<ParsedEvent>& events) {
    // Decoded only once the block is whole, so a character split between two pieces is joined
    // again by now.
    const std::string text = common::utf8_lossy(block);
    std::string name = "message";
    std::string data;
    bool has_data = false;
    std::string_view rest(text);
    while (true) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line = rest.substr(0, lf);
      if (line.size() >= 5 && line.front() != ':') {
        if (line.size() >= 6 && line.starts_with("event:")) {
          name = study::trim_unicode_white_space(line.substr(6));
        } else if (line.starts_with("data:")) {
          std::string_view value = line.substr(5);
          if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
          // Several data lines form one value: "data: [1," and "data: 2]" reach the JSON reader as
          // "[1,", an LF and "2]".
          if (has_data) data.push_back('\n');
          data.append(value);
          has_data = true;
        }
      }
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    if (!has_data) return;
    auto value = common::read_json<Json>(data);
    if (!value) return;
    events.push_back(ParsedEvent{std::move(name), std::move(*value)});
  }

  static common::Result<std::vector<ParsedEvent>, EventStreamError> parse(EventStreamBuffer& b, std::string_view in) {
    append_normalised(b, in);
    std::vector<ParsedEvent> events;
    std::string& buf = b.bytes_;
    std::size_t from = std::max(b.scanned_, b.start_);
    while (true) {
      const std::size_t pair = buf.find("\n\n", from);
      if (pair == std::string::npos) break;
      read_block(std::string_view(buf).substr(b.start_, pair - b.start_), events);
      b.start_ = pair + 2;
      from = b.start_;
    }
    // The last byte may be the first LF of a pair that the next piece completes.
    b.scanned_ = buf.size() > from ? buf.size() - 1 : from;
    // Erasing moves the tail, so it waits until at least half the buffer is spent. With `start_`
    // 60 of 100 bytes, 40 move down and `scanned_` goes from 99 to 39; with `start_` 10, nothing
    // moves.
    if (b.start_ > 0 && (b.start_ == buf.size() || b.start_ >= buf.size() / 2)) {
      buf.erase(0, b.start_);
      b.scanned_ -= std::min(b.scanned_, b.start_);
      b.start_ = 0;
    }
    // Counts only the unfinished tail, so a piece above the cap passes when its events are
    // complete.
    if (b.size() > event_stream_pending_cap) return common::fail(EventStreamError::too_large);
    return events;
  }
};

common::Result<std::vector<ParsedEvent>, EventStreamError> parse_event_stream(EventStreamBuffer& pending,
                                                                              std::string_view bytes) {
  return EventStreamParser::parse(pending, bytes);
}

}  // namespace telv::online
