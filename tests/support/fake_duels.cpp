/*
 * Plays quiz duels against a scripted bot without a timer or thread. handle() and feed() receive
 * the current time, and tick() brings the match up to that moment, from pairing through questions
 * and reveals to the end. Steps are recorded by push() in the match's event list; feed() sends
 * those past the client's cursor as server-sent events, while handle() replies with plain JSON.
 * Standings are kept per user and change in finish(), for ranked matches alone.
 */
#include "support/fake_duels.h"

#include "common/uuid.h"

#include <algorithm>

namespace telv::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t kConfirmMs = 15'000;
constexpr std::int64_t kStartGapMs = 1'000;
constexpr std::int64_t kBotAnswersAfterMs = 2'500;
constexpr std::int64_t kRevealMs = 1'200;
constexpr std::int64_t kPointsMs = 800;
constexpr std::int64_t kBasePoints = 100;
constexpr std::int64_t kSpeedPoints = 50;
constexpr const char* kBotName = "Kalaban Bot";
constexpr const char* kChallengeCode = "BOT123";

std::string duel_text_of(const json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// The blank line ends the event. dump() escapes line breaks inside strings, so the JSON fits on
// one data line.
std::string sse(const std::string& name, const json& data) { return "event: " + name + "\ndata: " + data.dump() + "\n\n"; }

}  // namespace

void FakeDuels::push(Match& m, json event) {
  char cursor[32];
  // Padded to 16 digits so that feed() can compare cursors as text; unpadded, "10" would sort
  // before "9". seq_ is shared by all matches, so the cursors of one match rise but may skip
  // numbers.
  std::snprintf(cursor, sizeof cursor, "%016lld", static_cast<long long>(++seq_));
  event["id"] = "ev-" + std::to_string(seq_);
  event["at"] = cursor;
  // "now" is added as each event is sent: the server's time then, not when it happened.
  event["matchId"] = m.id;
  m.events.push_back(Event{cursor, std::move(event)});
}

// Clears the previous question's answers, which would otherwise be graded against this one.
// starts_at can lie in the future, so the client hears of the question ahead of its start.
void FakeDuels::start_question(Match& m, std::int64_t index, std::int64_t starts_at) {
  m.status = "active";
  m.index = index;
  m.starts_at = starts_at;
  m.deadline = starts_at + fake_duel_question_ms;
  m.my_answer_at.reset();
  m.my_picks.clear();
  m.bot_answered = false;
  m.revealed = false;
  push(m, {{"type", "question"}, {"index", index}, {"startsAt", m.starts_at}, {"deadline", m.deadline},
           {"total", fake_duel_questions}});
}

json FakeDuels::rank_json(const Standing& s) const {
  return {{"tier", s.tier}, {"stars", s.stars}, {"rank", 1}, {"seasonOrdinal", 4}};
}

// Must run once per match, because a ranked call changes the standing; callers check the status
// first. A draw changes no wins, losses or stars.
void FakeDuels::finish(Match& m, std::string outcome, std::string reason, bool i_left) {
  m.status = "finished";
  m.outcome = std::move(outcome);
  m.reason = std::move(reason);
  m.i_left = i_left;
  if (m.ranked) {
    Standing& s = standings_[m.user];
    const Standing before = s;
    if (m.outcome == "me") {
      ++s.wins;
      // The third star moves a player up: tier 2 with 2 stars becomes tier 3 with 0. At tier 5 the
      // stars keep adding up. A loss takes one star, down to 0, and leaves the tier alone.
      if (++s.stars >= 3 && s.tier < 5) {
        ++s.tier;
        s.stars = 0;
      }
    } else if (m.outcome == "opponent") {
      ++s.losses;
      s.stars = std::max(0, s.stars - 1);
    }
    m.rank = {{"tierBefore", before.tier}, {"tierAfter", s.tier}, {"starsBefore", before.stars}, {"starsAfter", s.stars}};
  }
  push(m, {{"type", "finished"}, {"outcome", m.outcome}, {"reason", m.reason}, {"iLeft", m.i_left}, {"rank", m.rank}});
}

void FakeDuels::tick(Match& m, std::int64_t now) {
  // Loops so that one late call can catch up over several questions. Steps are timed from
  // scheduled moments rather than from now, so rare polling does not shift the timetable.
  for (;;) {
    if (m.status == "pairing") {
      if (m.confirmed) {
        start_question(m, 0, std::max(m.confirmed_at, m.created) + kStartGapMs);
        continue;
      }
      // Allows 3 s beyond the deadline the client sees: a confirm 16 s after creation still
      // counts, and the match is abandoned once more than 18 s have passed.
      if (now > m.confirm_deadline + 3'000) {
        m.status = "abandoned";
        push(m, {{"type", "declined"}, {"reason", "expired"}, {"byMe", false}});
      }
      return;
    }
    if (m.status != "active") return;
    const std::int64_t bot_at = m.starts_at + kBotAnswersAfterMs;
    if (!m.bot_answered && now >= bot_at && !m.revealed) {
      m.bot_answered = true;
      push(m, {{"type", "opponent-answered"}, {"index", m.index}});
    }
    if (!m.revealed) {
      const bool both = m.my_answer_at && m.bot_answered;
      if (!both && now < m.deadline) return;
      // The later answer sets the reveal. With a start at 10,000 and my answer at 11,000, the
      // bot's answer at 12,500 is the reveal; it ends at 14,500 and the next question starts at
      // 14,800.
      const std::int64_t at = both ? std::max(*m.my_answer_at, bot_at) : m.deadline;
      const json q = content_.sample_question(static_cast<std::size_t>(m.index), "");
      std::vector<std::string> correct = q["correctIds"];
      std::vector<std::string> picks = m.my_picks;
      std::sort(correct.begin(), correct.end());
      std::sort(picks.begin(), picks.end());
      // Both lists are sorted, so the order of picks is irrelevant, but they must match in full:
      // one right pick out of two earns nothing.
      const bool mine = !picks.empty() && picks == correct;
      // The bot is right on questions 0, 2, 4 and so on and wrong on the rest, which makes its
      // score predictable.
      const bool bots = m.bot_answered && m.index % 2 == 0;
      const auto points = [](bool right, std::int64_t answered_at, std::int64_t deadline) -> std::int64_t {
        if (!right) return 0;
        // Multiplies before dividing, or integer division would drop the time share. A right
        // answer earns 150 at the start, 100 + 25 = 125 halfway and 100 at the deadline.
        return kBasePoints + kSpeedPoints * std::max<std::int64_t>(0, deadline - answered_at) / fake_duel_question_ms;
      };
      const std::int64_t my_delta = points(mine, m.my_answer_at.value_or(m.deadline), m.deadline);
      const std::int64_t bot_delta = points(bots, bot_at, m.deadline);
      m.my_points += my_delta;
      m.bot_points += bot_delta;
      m.revealed = true;
      m.reveal_end = at + kRevealMs + kPointsMs;
      const std::int64_t possible = kBasePoints + kSpeedPoints;
      push(m,
           {{"type", "reveal"},
            {"index", m.index},
            {"correctIds", q["correctIds"]},
            {"me", {{"isCorrect", mine}, {"earned", my_delta}, {"possible", possible}, {"delta", my_delta}, {"total", m.my_points}}},
            {"opp", {{"isCorrect", bots}, {"earned", bot_delta}, {"possible", possible}, {"delta", bot_delta}, {"total", m.bot_points}}},
            {"revealMs", kRevealMs},
            {"pointsMs", kPointsMs}});
    }
    // Later calls arrive here with revealed set and skip the grading above, so points are added
    // once.
    if (now < m.reveal_end) return;
    if (m.index + 1 < fake_duel_questions) {
      start_question(m, m.index + 1, m.reveal_end + 300);
      continue;
    }
    const std::string outcome = m.my_points > m.bot_points ? "me" : m.my_points < m.bot_points ? "opponent" : "draw";
    finish(m, outcome, "points", false);
    return;
  }
}

json FakeDuels::view(Match& m, std::int64_t now) const {
  json v{{"matchId", m.id},
         {"status", m.status},
         {"serverNow", now},
         {"ranked", m.ranked},
         {"total", fake_duel_questions},
         {"opponent", {{"name", kBotName}, {"tier", 2}, {"stars", 1}}},
         {"myPoints", m.my_points},
         {"oppPoints", m.bot_points}};
  if (m.status == "pairing") {
    v["confirmDeadline"] = m.confirm_deadline;
    v["myConfirmed"] = m.confirmed;
    v["oppConfirmed"] = true;
  } else if (m.status == "active") {
    v["index"] = m.index;
    v["startsAt"] = m.starts_at;
    v["deadline"] = m.deadline;
    v["answered"] = m.my_answer_at.has_value();
  } else {
    v["outcome"] = m.outcome;
    v["reason"] = m.reason;
    v["iLeft"] = m.i_left;
    v["rank"] = m.rank;
  }
  return v;
}

FakeDuels::Match& FakeDuels::new_match(const std::string& user, bool ranked, std::int64_t now) {
  Match m;
  m.id = common::uuid_v4();
  m.user = user;
  m.ranked = ranked;
  m.created = now;
  m.confirm_deadline = now + kConfirmMs;
  // push() copies m.id into the event, so the id has to be set before this.
  push(m, {{"type", "confirm"}, {"opponent", true}});
  auto [it, _] = matches_.emplace(m.id, std::move(m));
  return it->second;
}

std::optional<FakeJsonAnswer> FakeDuels::handle(const Call& c) {
  // nullopt leaves the path to the caller. The events path is excluded because its reply is a
  // stream, built by feed().
  if (c.path.rfind("/v1/web-pvp", 0) != 0 || c.path == "/v1/web-pvp-events") return std::nullopt;
  Standing& standing = standings_[c.user];
  if (c.method == "GET" && c.path == "/v1/web-pvp") {
    return FakeJsonAnswer{200,
                          {{"enabled", true},
                           {"rules",
                            {{"questionCount", fake_duel_questions},
                             {"perQuestionMs", fake_duel_question_ms},
                             {"basePoints", kBasePoints},
                             {"speedPoints", kSpeedPoints},
                             {"confirmMs", kConfirmMs},
                             {"broadcastGraceMs", 8'000}}},
                           {"rank", rank_json(standing)}}};
  }
  if (c.method == "GET" && c.path == "/v1/web-pvp-ladder") {
    json me = rank_json(standing);
    me["seasonEndsAt"] = c.now_ms + 9LL * 24 * 3600 * 1000;
    return FakeJsonAnswer{200,
                          {{"entries",
                            json::array({{{"rank", 1}, {"name", "You"}, {"tier", standing.tier}, {"stars", standing.stars},
                                          {"wins", standing.wins}, {"losses", standing.losses}, {"me", true}},
                                         {{"rank", 2}, {"name", kBotName}, {"tier", 2}, {"stars", 1}, {"wins", 40},
                                          {"losses", 38}, {"me", false}}})},
                           {"me", me}}};
  }
  if (c.method != "POST") return FakeJsonAnswer{404, {{"error", "not_found"}}};
  const json body = json::parse(c.body, nullptr, false);
  const std::string match_id = duel_text_of(body, "match_id");
  auto found = matches_.find(match_id);
  // Another user's match is treated as not found. The caller's own is brought up to date before
  // any action, so the checks below see its state at this moment.
  Match* m = found != matches_.end() && found->second.user == c.user ? &found->second : nullptr;
  if (m) tick(*m, c.now_ms);

  if (c.path == "/v1/web-pvp-question") {
    if (!m) return FakeJsonAnswer{404, {{"error", "not_found"}}};
    const json index = body.is_object() && body.contains("index") ? body["index"] : json(nullptr);
    if (!index.is_number_integer() || index.get<std::int64_t>() != m->index || m->status != "active") {
      return FakeJsonAnswer{409, {{"error", "answer_rejected"}}};
    }
    // The question can be fetched up to 600 ms early: with a start at 10,000, from 9,400 on.
    if (c.now_ms < m->starts_at - 600) return FakeJsonAnswer{409, {{"error", "too_early"}}};
    json q = content_.sample_question(static_cast<std::size_t>(m->index), c.origin);
    // The client must not see the solution here; correctIds reaches it with the reveal event.
    q.erase("correctIds");
    q.erase("explanation");
    q.erase("topic");
    q["labelStyle"] = "letter";
    return FakeJsonAnswer{200, q};
  }
  if (c.path != "/v1/web-pvp-action") return FakeJsonAnswer{404, {{"error", "not_found"}}};
  const std::string action = duel_text_of(body, "action");
  if (action == "admission") return FakeJsonAnswer{200, {{"admitted", true}, {"sessionToken", "st-" + c.user.substr(0, 8)}}};
  if (action == "heartbeat" || action == "release" || action == "broadcast") return FakeJsonAnswer{200, {{"ok", true}}};
  if (action == "enqueue") {
    Match& n = new_match(c.user, true, c.now_ms);
    return FakeJsonAnswer{200, {{"status", "matched"}, {"matchId", n.id}, {"opponentName", kBotName}}};
  }
  if (action == "create_challenge") {
    challenges_[kChallengeCode] = c.user;
    return FakeJsonAnswer{200, {{"code", kChallengeCode}}};
  }
  // Each call with the right code opens a new unranked match, so standings stay as they are.
  if (action == "challenge_status" || action == "accept_challenge") {
    if (duel_text_of(body, "code") != kChallengeCode) return FakeJsonAnswer{200, {{"status", "not_found"}}};
    Match& n = new_match(c.user, false, c.now_ms);
    return FakeJsonAnswer{200, {{"status", "matched"}, {"matchId", n.id}, {"opponentName", kBotName}}};
  }
  // Everything below needs a match, so an unknown action without one gets 404 and not 400.
  if (!m) return FakeJsonAnswer{404, {{"error", "not_found"}}};
  if (action == "view") return FakeJsonAnswer{200, view(*m, c.now_ms)};
  if (action == "confirm") {
    if (m->status != "pairing") return FakeJsonAnswer{200, {{"status", m->status == "abandoned" ? "gone" : "confirmed"}}};
    // An explicit false declines; a missing accept counts as yes.
    if (body.contains("accept") && body["accept"] == false) {
      m->status = "abandoned";
      push(*m, {{"type", "declined"}, {"reason", "declined"}, {"byMe", true}});
      return FakeJsonAnswer{200, {{"status", "declined"}}};
    }
    m->confirmed = true;
    m->confirmed_at = c.now_ms;
    // Run again so that question 0 is announced within this request, to start one second later.
    tick(*m, c.now_ms);
    return FakeJsonAnswer{200, {{"status", "confirmed"}}};
  }
  if (action == "submit") {
    const json index = body.contains("index") ? body["index"] : json(nullptr);
    // No deadline test is needed: the tick() above has already revealed an expired question or
    // moved past it. The first answer is final.
    if (m->status != "active" || m->revealed || m->my_answer_at || !index.is_number_integer() ||
        index.get<std::int64_t>() != m->index || c.now_ms < m->starts_at) {
      return FakeJsonAnswer{409, {{"error", "answer_rejected"}}};
    }
    m->my_answer_at = c.now_ms;
    if (body.contains("picks") && body["picks"].is_array()) {
      for (const json& p : body["picks"]) {
        if (p.is_string()) m->my_picks.push_back(p);
      }
    }
    // The picks must be stored before this call, since it grades them at once if the bot has
    // already answered.
    tick(*m, c.now_ms);
    return FakeJsonAnswer{200, {{"ok", true}}};
  }
  if (action == "advance") return FakeJsonAnswer{200, {{"ok", true}}};
  if (action == "forfeit") {
    // The status test keeps a repeated forfeit from costing a second star.
    if (m->status == "active" || m->status == "pairing") finish(*m, "opponent", "forfeit", true);
    return FakeJsonAnswer{200, {{"ok", true}}};
  }
  if (action == "record") {
    // Nothing is saved here, because finish() has already updated the standing.
    if (m->status != "finished") return FakeJsonAnswer{409, {{"error", "not_finished"}}};
    return FakeJsonAnswer{200, {{"ok", true}, {"recorded", true}}};
  }
  return FakeJsonAnswer{400, {{"error", "invalid_field"}, {"reason", "action"}}};
}

FakeDuels::FeedPiece FakeDuels::feed(const std::string& user, const std::string& match_id, const std::string& since,
                                     bool first, std::int64_t now_ms) {
  FeedPiece piece;
  auto found = matches_.find(match_id);
  if (found == matches_.end() || found->second.user != user) {
    piece.status = 404;
    return piece;
  }
  Match& m = found->second;
  tick(m, now_ms);
  piece.cursor = since;
  // The sync event names the newest cursor but skips nothing: events after since still follow.
  if (first) {
    piece.text += sse("sync", {{"now", now_ms}, {"cursor", m.events.empty() ? "" : m.events.back().cursor}});
  }
  for (const Event& e : m.events) {
    // An empty since sorts before every cursor and so brings the match's whole history.
    if (e.cursor <= since) continue;
    json data = e.data;
    data["now"] = now_ms;
    piece.text += sse("event", data);
    piece.cursor = e.cursor;
  }
  // Comes after the loop so that the final event is sent before done.
  if (m.status == "finished" || m.status == "abandoned") {
    piece.over = true;
    piece.text += sse("done", {{"cursor", piece.cursor}});
  }
  return piece;
}

}  // namespace telv::testing
