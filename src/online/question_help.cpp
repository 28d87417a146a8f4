/*
 * Finds or creates the tutor conversation that belongs to one quiz question. The job resolves the
 * request to a question first, then opens a transaction in which a live conversation with the same
 * questionRef is looked up. When there is none, two rows are written: a conversation that carries
 * the full question as seed text, and an assistant message that opens the chat. Data flows one
 * way, from TutorQuestionContext through the text builders into those rows.
 */
#include "online/question_help.h"

#include "common/uuid.h"
#include "store/connection.h"
#include "store/rows_put_merged.h"
#include "store/transaction_guard.h"
#include "study/common/unicode_text.h"
#include "study/quiz/points_rule.h"
#include "study/quiz/question_refs.h"
#include "study/results/ask_question.h"

#include <algorithm>

namespace telv::online {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRightOpener =
    "Nice \xe2\x80\x94 you got this one. Want me to walk through why the correct answer works, or unpack one of "
    "the distractors that looked tempting?";
constexpr std::string_view kOtherOpener =
    "No worries \xe2\x80\x94 let's untangle this one. I can explain the reasoning behind the correct answer, or "
    "break down why your pick was a trap. What would help most?";
constexpr std::string_view kBom = "\xef\xbb\xbf";

// White space off both ends and a byte-order mark off the start.
std::string trimmed(std::string_view s) {
  // The mark is looked for after the first trim, so one behind leading spaces is found too. The
  // second trim takes the white space that followed the mark: space, mark, space, "A" ends as "A".
  std::string t = study::trim_unicode_white_space(s);
  if (std::string_view(t).starts_with(kBom)) t = study::trim_unicode_white_space(std::string_view(t).substr(kBom.size()));
  return t;
}

std::vector<std::string> correct_ids(const study::TutorQuestionContext& q) {
  std::vector<std::string> ids;
  for (const auto& o : q.options) {
    if (o.is_correct) ids.push_back(o.id);
  }
  return ids;
}

study::AnswerPoints points(const study::TutorQuestionContext& q) {
  // The opener and the context both score through this one call, so the praise in the first
  // message and the RESULT line cannot disagree.
  return study::score_question_answer(q.type, correct_ids(q), q.picks, q.select_count);
}

// The lines of the options `keep` selects, in option order, joined with "; ".
template <class Keep>
std::string option_lines(const study::TutorQuestionContext& q, Keep keep) {
  std::string out;
  for (std::size_t i = 0; i < q.options.size(); ++i) {
    if (!keep(q.options[i])) continue;
    // A formatted line holds at least ". ", so `out` is empty only while no option has been taken
    // yet.
    if (!out.empty()) out += "; ";
    // The label comes from the position in the full list, not among the kept options: picking the
    // second and fourth gives "B. ...; D. ...", matching the CHOICES section.
    out += format_option_line(option_label(q.label_style, i), q.options[i].text);
  }
  return out;
}

std::string points_phrase(std::int64_t n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

}  // namespace

std::string option_label(std::string_view label_style, std::size_t n) {
  if (label_style == "number") return std::to_string(n + 1);
  // Past "Z" the letters run on through the code points, as counting from "A" does.
  std::string out;
  // Index 2 gives "C", index 25 gives "Z" and index 26 gives "[", the next code point.
  study::utf8_append(out, static_cast<char32_t>(U'A' + n));
  return out;
}

std::string format_option_line(std::string_view label, std::string_view text) {
  return std::string(label) + ". " + trimmed(text);
}

std::string_view question_help_opener(const study::TutorQuestionContext& q) {
  // Empty picks are tested first, so an unanswered question gets the other opener whatever the
  // scoring says. The view points at a constant and stays valid after the call.
  return !q.picks.empty() && points(q).correct ? kRightOpener : kOtherOpener;
}

std::string question_help_context(const study::TutorQuestionContext& q) {
  // Each entry becomes one line of the text and an empty entry a blank line, so the order of the
  // pushes below is the layout the tutor reads.
  std::vector<std::string> lines;
  std::string first =
      "Context for this tutoring session (do not repeat this block verbatim to the student). The student just "
      "answered the following board-exam question";
  if (!q.exam_name.empty()) first += " for the \"" + q.exam_name + "\" exam";
  lines.push_back(first + " and opened a follow-up chat about it.");
  lines.emplace_back();
  lines.emplace_back("QUESTION:");
  lines.push_back(trimmed(q.stem));
  if (q.stem_image_count == 1) lines.emplace_back("(The question includes an image the student can see.)");
  if (q.stem_image_count > 1) {
    lines.push_back("(The question includes " + std::to_string(q.stem_image_count) +
                    " images the student can see; together they form one figure.)");
  }
  lines.emplace_back();
  const study::AnswerPoints p = points(q);
  // Only these two types get the plural answer line and the points in the result. A type the code
  // does not know is described as single answer below and also takes the singular branch, so both
  // sections stay consistent; "single" itself gets no QUESTION TYPE section.
  const bool several = q.type == "select_n" || q.type == "sata";
  if (q.type != "single") {
    const std::string k = q.select_count ? std::to_string(*q.select_count) : std::string("null");
    if (q.type == "select_n") {
      lines.push_back("QUESTION TYPE: Select " + k + ": exactly " + k +
                      " choices are correct; +1 for each correct choice picked, no penalty; worth " +
                      points_phrase(p.possible) + ".");
    } else if (q.type == "sata") {
      lines.push_back(
          "QUESTION TYPE: Select all that apply, +/- scoring: +1 for each correct choice picked, -1 for each "
          "incorrect choice picked, never below 0; worth " +
          points_phrase(p.possible) + ".");
    } else {
      lines.emplace_back("QUESTION TYPE: Single answer: exactly one choice is correct; scored 0 or 1.");
    }
    lines.emplace_back();
  }
  lines.emplace_back("CHOICES:");
  for (std::size_t i = 0; i < q.options.size(); ++i) {
    lines.push_back(format_option_line(option_label(q.label_style, i), q.options[i].text));
  }
  lines.emplace_back();
  // Picks are matched by option id and listed in option order, not in the order they were made. An
  // id picked twice shows once, and an id that no option has does not show.
  const auto picked = [&q](const study::TutorContextOption& o) {
    return std::find(q.picks.begin(), q.picks.end(), o.id) != q.picks.end();
  };
  const auto keyed = [](const study::TutorContextOption& o) { return o.is_correct; };
  lines.push_back(q.picks.empty() ? std::string("THE STUDENT DID NOT CHOOSE AN ANSWER.")
                                  : "THE STUDENT CHOSE: " + option_lines(q, picked));
  if (several) {
    lines.push_back("CORRECT ANSWERS: " + option_lines(q, keyed));
    // Partial credit is what remains after the other cases. Empty picks must be tested before the
    // score, or a skipped question would read as answered incorrectly. With earned 1 and possible
    // 3, not fully correct, the line says "answered partially correctly, earning 1 of 3 points";
    // with earned 0 it says "answered incorrectly".
    std::string phrase = "answered partially correctly";
    if (q.picks.empty()) phrase = "did not answer";
    else if (p.correct) phrase = "answered fully correctly";
    else if (p.earned < 1) phrase = "answered incorrectly";
    // A skipped question reports 0 points regardless of what the scoring returned.
    const std::int64_t earned = q.picks.empty() ? 0 : p.earned;
    lines.push_back("RESULT: The student " + phrase + ", earning " + std::to_string(earned) + " of " +
                    points_phrase(p.possible) + ".");
  } else {
    const std::string key = option_lines(q, keyed);
    // When no option is marked correct, "?. " stands in, shaped like an option line with an
    // unknown label and no text.
    lines.push_back("CORRECT ANSWER: " + (key.empty() ? std::string("?. ") : key));
    // An unanswered question counts as incorrect here; the earlier "DID NOT CHOOSE" line is what
    // tells the tutor that there was no pick.
    lines.emplace_back(!q.picks.empty() && p.correct ? "RESULT: The student answered correctly."
                                                     : "RESULT: The student answered incorrectly.");
  }
  lines.emplace_back();
  lines.emplace_back("OFFICIAL EXPLANATION:");
  lines.push_back(trimmed(q.explanation));
  lines.emplace_back();
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  // The last entry is empty, so the joined text already ends in a line break, and the "\n" here
  // leaves exactly one blank line before the closing instruction.
  return text +
         "\nHelp the student understand this question. Keep your guidance focused on this item and the concepts it "
         "tests.";
}

// The lookup and both writes have to share the caller's transaction. Without it, two calls could
// both find nothing and each create a conversation, or a failure between the writes could leave a
// conversation without its opening message.
common::Result<std::string, store::StoreError> open_question_tutor_conversation(store::Connection& conn,
                                                                                const study::TutorQuestionContext& q,
                                                                                std::int64_t now_ms,
                                                                                common::RandomSource& random) {
  const std::string ref = "q:" + q.question_id;
  // json_extract raises an error on malformed JSON, which would fail the whole lookup; json_valid
  // keeps such rows out of the match.
  auto found = conn.prepare_cached(
      "SELECT id, data FROM rows WHERE kind = 'tutorConversations' AND json_valid(data) AND "
      "json_extract(data, '$.questionRef') = ?1");
  if (!found) return common::fail(std::move(found.error()));
  found->bind(1, ref);
  // Holds the id and stamp of the best match so far. The latest updatedAt wins and a tie goes to
  // the smaller id, so the choice does not depend on row order: ("b", 5000), ("a", 5000), ("c",
  // 4000) gives "a".
  std::optional<std::pair<std::string, double>> best;
  while (true) {
    auto row = found->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto id = found->column_text(0);
    auto data = found->column_text(1);
    if (!id || !data) continue;
    // With false as the last argument a parse error throws nothing and yields a discarded value,
    // which the object test then skips.
    const Json doc = Json::parse(*data, nullptr, false);
    if (!doc.is_object()) continue;
    const auto deleted = doc.find("deletedAt");
    // Only an integer deletedAt marks a conversation as deleted. The null written for new ones
    // below, or a missing member, means live.
    if (deleted != doc.end() && deleted->is_number_integer()) continue;
    const auto updated = doc.find("updatedAt");
    // Another device's odd stamp counts as the oldest.
    const double at = updated != doc.end() && updated->is_number() ? updated->get<double>() : -1.0;
    if (!best || at > best->second || (at == best->second && *id < best->first)) best.emplace(*id, at);
  }
  if (best) return best->first;

  // Rounds down to a whole second. The added 1000 keeps the remainder from going negative: 12345
  // becomes 12000, and -1 has remainder 999 and becomes -1000.
  const std::int64_t created = now_ms - ((now_ms % 1000) + 1000) % 1000;
  const std::string id = common::uuid_v4(random);
  Json conversation{{"id", id},
                    {"title", "Question help"},
                    {"createdAt", created},
                    {"updatedAt", created},
                    {"starred", false},
                    {"modeKey", "general"},
                    {"contextTokens", 0},
                    {"isContextFull", false},
                    {"maxContextTokens", 0},
                    {"activeTopicId", nullptr},
                    {"questionRef", ref},
                    {"seedContext", question_help_context(q)},
                    {"deletedAt", nullptr}};
  if (auto put = store::rows_put_merged(conn, "tutorConversations", id, std::move(conversation)); !put) {
    return common::fail(std::move(put.error()));
  }
  const std::string message_id = common::uuid_v4(random);
  // The opener is stored as a finished assistant turn with the conversation's own creation time,
  // so the chat starts with fixed text and no tutor call is made for it here.
  Json message{{"id", message_id},
               {"conversationId", id},
               {"role", "assistant"},
               {"body", std::string(question_help_opener(q))},
               {"createdAt", created},
               {"idempotencyKey", common::uuid_v4(random)},
               {"status", "complete"},
               {"errorReason", nullptr},
               {"toolCallsJson", nullptr},
               {"toolCallId", nullptr},
               {"toolName", nullptr}};
  if (auto put = store::rows_put_merged(conn, "tutorMessages", message_id, std::move(message)); !put) {
    return common::fail(std::move(put.error()));
  }
  return id;
}

common::Result<std::optional<std::string>, store::StoreError> tutor_ask_question_job(store::Connection& conn,
                                                                                     const Json& request,
                                                                                     std::int64_t now_ms) {
  const auto ref = study::question_ref_from_json(request);
  // An unreadable reference and an unknown question are both a success that holds nothing; the
  // error side is kept for store failures, so callers must test two levels.
  if (!ref) return std::optional<std::string>();
  auto question = study::review_session_questions(conn, *ref, now_ms);
  if (!question) return common::fail(std::move(question.error()));
  if (!*question) return std::optional<std::string>();
  // The question is read before this point, which keeps that work out of the write transaction.
  // Immediate mode takes SQLite's write lock at the start, so no other connection can add a
  // conversation between the lookup and the inserts.
  auto tx = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!tx) return common::fail(std::move(tx.error()));
  auto id = open_question_tutor_conversation(conn, **question, now_ms);
  if (!id) return common::fail(std::move(id.error()));
  // The id is handed out only once the commit has succeeded; the earlier error returns leave
  // without committing.
  if (auto done = tx->commit(); !done) return common::fail(std::move(done.error()));
  return std::optional<std::string>(std::move(*id));
}

}  // namespace telv::online
