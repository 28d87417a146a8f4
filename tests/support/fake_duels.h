#pragma once
// The fake backend's duels: a bot ("Kalaban Bot") that takes every ranked queue and every
// challenge, confirms at once, answers each question 2.5 s after it starts (right on even
// questions, wrong on odd ones), and a ladder per user that the result of a ranked match moves.
// The match runs by the fake's clock, advanced whenever a request looks at it.
//   GET  /v1/web-pvp?exam=I          the hub: {"enabled", "rules", "rank"}
//   GET  /v1/web-pvp-ladder?exam=I   {"entries", "me"}
//   POST /v1/web-pvp-action          admission, enqueue, broadcast, create_challenge,
//                                    challenge_status, accept_challenge, confirm, view, submit,
//                                    advance, record (409 "not_finished" before the end), forfeit,
//                                    heartbeat, release
//   POST /v1/web-pvp-question        {"match_id", "index"}: the question once it is near its
//                                    start (409 "too_early" before), with signed picture links
//   POST /v1/web-pvp-events          the match's events after "since" as server-sent events
//                                    ("sync", "event", "done"), held open while the match runs
// Every handler runs under the fake's lock.
#include "support/fake_guided.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telv::testing {

inline constexpr std::int64_t fake_duel_questions = 3;
inline constexpr std::int64_t fake_duel_question_ms = 12'000;

class FakeDuels {
 public:
  explicit FakeDuels(const FakeGuided& content) : content_(content) {}

  struct Call {
    const std::string& method;
    const std::string& path;
    const std::string& query_exam;
    const std::string& body;
    const std::string& user;
    const std::string& origin;
    std::int64_t now_ms;
  };
  // The answer for a duel path other than the feed; nothing for any other path.
  std::optional<FakeJsonAnswer> handle(const Call& call);

  // One look at the feed of `match_id` for `user`: the text of the events after `since` (the
  // first look also sends "sync"), and whether the match is over (then "done" was sent). 404
  // for a match the user is not in.
  struct FeedPiece {
    int status = 200;
    std::string text;
    bool over = false;
    std::string cursor;
  };
  FeedPiece feed(const std::string& user, const std::string& match_id, const std::string& since, bool first,
                 std::int64_t now_ms);

 private:
  struct Event {
    std::string cursor;
    nlohmann::json data;
  };
  struct Match {
    std::string id, user;
    bool ranked = true;
    std::string status = "pairing";  // pairing, active, finished, abandoned
    std::int64_t created = 0, confirm_deadline = 0;
    bool confirmed = false;
    std::int64_t confirmed_at = 0;
    std::int64_t index = -1, starts_at = 0, deadline = 0;
    std::optional<std::int64_t> my_answer_at;
    std::vector<std::string> my_picks;
    bool bot_answered = false, revealed = false;
    std::int64_t reveal_end = 0;
    std::int64_t my_points = 0, bot_points = 0;
    std::string outcome, reason;
    bool i_left = false;
    nlohmann::json rank = nullptr;
    std::vector<Event> events;
  };
  struct Standing {
    int tier = 1, stars = 2, wins = 0, losses = 0;
  };

  void push(Match& m, nlohmann::json event);
  void start_question(Match& m, std::int64_t index, std::int64_t starts_at);
  void finish(Match& m, std::string outcome, std::string reason, bool i_left);
  void tick(Match& m, std::int64_t now);
  nlohmann::json view(Match& m, std::int64_t now) const;
  Match& new_match(const std::string& user, bool ranked, std::int64_t now);
  nlohmann::json rank_json(const Standing& s) const;

  const FakeGuided& content_;
  std::map<std::string, Match> matches_;
  std::map<std::string, Standing> standings_;
  std::map<std::string, std::string> challenges_;  // code -> user
  std::int64_t seq_ = 0;
};

}  // namespace telv::testing
