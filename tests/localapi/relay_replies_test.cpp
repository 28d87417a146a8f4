/*
 * Checks how a backend answer, or the failure to get one, turns into the status and body the local
 * API gives back. relay_reply is handed results built in place, so no HTTP is involved.
 * credits_reply works one step later, on a finished reply, and reduces its body to a whole
 * balance. Both tests walk a table of cases.
 */
#include "localapi/relay_replies.h"

#include <gtest/gtest.h>

#include <limits>

using namespace telv::localapi;
using telv::common::fail;

namespace {

std::string text(const LocalApiReply& r) { return std::to_string(r.status) + " " + r.body.dump(); }

}  // namespace

TEST(RelayReplies, BackendAnswersMapByStatusAndBody) {
  struct Case { std::string name; telv::common::Result<RelayAnswer, RelayFailure> in; std::string want; };
  // Failures without an answer get a fixed status and word. A refusal keeps its status, but its
  // "error" is passed on only when it is a string: the number 7 becomes "failed". A success is
  // flattened to 200, so 201 becomes 200, and a body that is not an object is replaced by
  // {"ok":true}.
  const Case cases[] = {
      {"offline", fail(RelayFailure::offline), R"(503 {"error":"offline"})"},
      {"session", fail(RelayFailure::session_ended), R"(401 {"error":"signed_out"})"},
      {"other", fail(RelayFailure::other), R"(500 {"error":"failed"})"},
      {"422 with error", RelayAnswer{422, Json{{"error", "x"}}}, R"(422 {"error":"x"})"},
      {"422 without", RelayAnswer{422, Json{{"message", "x"}}}, R"(422 {"error":"failed"})"},
      {"502 numeric error", RelayAnswer{502, Json{{"error", 7}}}, R"(502 {"error":"failed"})"},
      {"empty 2xx", RelayAnswer{204, nullptr}, R"(200 {"ok":true})"},
      {"array 2xx", RelayAnswer{200, Json::array({1})}, R"(200 {"ok":true})"},
      {"object 201", RelayAnswer{201, Json{{"a", 1}}}, R"(200 {"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(relay_reply(c.in)), c.want) << c.name;
}

TEST(RelayReplies, CreditBalanceIsAWholeNonNegativeNumber) {
  struct Case { Json body; std::int64_t want; };
  // Fractions are cut, so 12.9 gives 12, and negatives give 0. 1e30 is finite but too large for 64
  // bits, so it stops at the maximum, while infinity counts as no number and gives 0.
  const Case cases[] = {
      {{{"balance", 12.9}}, 12},
      {{{"balance", -5}}, 0},
      {{{"other", 1}}, 0},
      {{{"balance", "7"}}, 0},
      {{{"balance", Json::parse("1e30")}}, std::numeric_limits<std::int64_t>::max()},
      {{{"balance", std::numeric_limits<double>::infinity()}}, 0},
      {{{"balance", 40}}, 40},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(credits_reply({200, c.body}).body.dump(), Json({{"balance", c.want}}).dump()) << c.body.dump();
  }
  // An error reply passes through untouched; it must not turn into a balance of 0.
  EXPECT_EQ(text(credits_reply(local_api_error(503, "offline"))), R"(503 {"error":"offline"})");
}
