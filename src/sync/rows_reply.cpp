/*
 * Turns an engine reply into an object of its members, saving the good rows when one row goes past
 * the reader's limits. A body that already parsed passes straight through; otherwise the raw text
 * is cut into members, and the rows array into elements, by a scanner that only finds boundaries.
 * Each piece is then parsed on its own, so an over-limit row costs that row alone, while any other
 * fault fails the whole reply.
 */
#include "sync/rows_reply.h"

#include "common/json_reader.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::sync {
namespace {

constexpr const common::JsonLimits& kLimits = engine_reply_limits;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over JSON text that finds where values begin and end without building them: strings
// are skipped with their escapes and containers by counting brackets, so any nesting costs one
// integer. The pieces are then read by the limited reader, which also checks their grammar.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  bool eat(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_space();
    return i_ == s_.size();
  }
  char peek() {
    skip_space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }

  // The text of the next value, or nothing when it does not end.
  std::optional<std::string_view> value() {
    skip_space();
    const std::size_t start = i_;
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      // The first character is an opening bracket, so depth is at least 1 before a closer is met
      // and the decrement cannot wrap. Bracket kinds are not matched: [1} ends as a value here and
      // is left for the parser to refuse.
      std::size_t depth = 0;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        // Strings are skipped whole, so the brace inside {"a":"}"} is not counted.
        if (d == '"') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) return std::nullopt;
    } else {
      while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
      // Nothing was consumed, as at the closing bracket of [1,], so a trailing comma is refused
      // instead of yielding an empty value.
      if (i_ == start) return std::nullopt;
    }
    return s_.substr(start, i_ - start);
  }

 private:
  bool skip_string() {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      // The character after a backslash is passed over unseen, so an escaped quote does not end
      // the string. A backslash at the very end runs out of text and gives false.
      if (c == '\\') {
        ++i_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The members of an object's text, in order, as (key, value text); nothing when it is no object
// or not shaped as one.
std::optional<std::vector<std::pair<std::string, std::string_view>>> object_members(std::string_view text) {
  Scanner sc(text);
  if (!sc.eat('{')) return std::nullopt;
  std::vector<std::pair<std::string, std::string_view>> out;
  if (sc.eat('}')) return sc.at_end() ? std::optional(out) : std::nullopt;
  do {
    if (sc.peek() != '"') return std::nullopt;
    const auto key_text = sc.value();
    if (!key_text) return std::nullopt;
    // Decoding the key makes an escaped spelling equal to the plain one, which the duplicate check
    // and the match on "rows" rely on.
    auto key = common::read_json<Json>(*key_text, kLimits);
    if (!key || !key->is_string()) return std::nullopt;
    if (!sc.eat(':')) return std::nullopt;
    const auto v = sc.value();
    if (!v) return std::nullopt;
    // The value stays a view into the caller's text, which must outlive the returned list.
    out.emplace_back(key->get<std::string>(), *v);
  } while (sc.eat(','));
  if (!sc.eat('}') || !sc.at_end()) return std::nullopt;
  return out;
}

std::string short_text(std::string_view text) {
  auto v = common::read_json<Json>(text, kLimits);
  if (!v || !v->is_string()) return "?";
  std::string s = v->get<std::string>();
  if (s.size() > 100) s.resize(100);
  // Control bytes become '?' so that a newline in a pulled id cannot split the log line.
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return s;
}

void report_unreadable(std::string_view row_text) {
  std::string kind = "?", id = "?";
  if (const auto members = object_members(row_text)) {
    for (const auto& [key, value] : *members) {
      if (key == "kind") kind = short_text(value);
      if (key == "id") id = short_text(value);
    }
  }
  std::fprintf(stderr, "[telv-sync] pulled row left out, unreadable: %s %s\n", kind.c_str(), id.c_str());
}

common::Result<RowsReply, SyncApiError> read_member_by_member(std::string_view text) {
  const auto members = object_members(text);
  if (!members) return common::fail(SyncApiError::bad_reply());
  RowsReply out;
  out.body = Json::object();
  std::set<std::string, std::less<>> seen;
  for (const auto& [key, value] : *members) {
    if (!seen.insert(key).second) return common::fail(SyncApiError::bad_reply());
    // A "rows" member that is not an array takes the plain read below and is kept as the value it
    // is.
    if (key == "rows" && value.starts_with('[')) {
      Scanner sc(value);
      sc.eat('[');
      Json rows = Json::array();
      if (!sc.eat(']')) {
        do {
          const auto row_text = sc.value();
          if (!row_text) return common::fail(SyncApiError::bad_reply());
          auto row = common::read_json<Json>(*row_text, kLimits);
          if (row) {
            rows.push_back(std::move(*row));
          } else if (row.error().over_limit) {
            // Only a row past the limits is skipped and counted: with three rows and the second
            // too big, "rows" holds the first and third and unreadable is 1. Malformed JSON takes
            // the branch below and fails the reply.
            report_unreadable(*row_text);
            ++out.unreadable;
          } else {
            return common::fail(SyncApiError::bad_reply());
          }
        } while (sc.eat(','));
        if (!sc.eat(']') || !sc.at_end()) return common::fail(SyncApiError::bad_reply());
      }
      out.body[key] = std::move(rows);
      continue;
    }
    auto parsed = common::read_json<Json>(value, kLimits);
    if (!parsed) return common::fail(SyncApiError::bad_reply());
    out.body[key] = std::move(*parsed);
  }
  return out;
}

}  // namespace

common::Result<RowsReply, SyncApiError> read_rows_reply(EngineReply reply) {
  if (reply.body) {
    if (!reply.body->is_object()) return common::fail(SyncApiError::bad_reply());
    return RowsReply{std::move(*reply.body), 0};
  }
  if (reply.unread_text.empty()) return common::fail(SyncApiError::bad_reply());
  return read_member_by_member(reply.unread_text);
}

}  // namespace telv::sync
