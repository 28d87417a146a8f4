#pragma once
// The local API's route table: which exact paths exist, how the prefix groups are recognised, the
// checks each route applies to its body, in order, before anything runs, and what then runs. A
// check either answers the refusal reply or hands back the typed request the route works from.
#include "common/result.h"
#include "localapi/reply.h"
#include "localapi/validators.h"
#include "study/flashcards/flashcard_scopes.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telv::localapi {

class RoutePorts;
struct RouteCall;  // router.h

enum class Route : std::uint8_t {
  // screen reads
  home, study, review, history, session, analytics, settings, first_run, first_run_done, setup_done,
  active_exam, quiz, ask_question, library, library_test, flashcards_review, flashcards_cram,
  handouts, handouts_notes, handouts_book, handout, handout_active, handout_audio_index,
  announcements, credits,
  // changes
  quiz_start, quiz_answer, quiz_finish, quiz_resume, quiz_abandon, bookmark, session_star,
  settings_write, delete_account, library_op, library_test_finish, library_image, flashcards_grade,
  cram_result, handout_mark, handout_reading, handout_marks, handout_bookmark, report,
  report_handout, tutor_ask,
};

// The exact path of a route, and the route of an exact path (byte for byte, no trimming).
std::string_view route_path(Route r);
std::optional<Route> find_route(std::string_view path);

// The prefix groups, tried in this order before the exact table.
bool in_tutor_group(std::string_view path);      // "local/tutor", "/api/telv/tutor/"
bool in_duel_group(std::string_view path);       // "local/duel", "/api/telv/duel/"
bool in_bayanihan_group(std::string_view path);  // "local/bayanihan", "/api/telv/bayanihan/"

enum class TutorPath : std::uint8_t { tutor, conversation, op, quiz, thread, diagram };
std::optional<TutorPath> find_tutor_path(std::string_view path);

// A flashcard selection as the flashcards subsystem reads it from a body.
using study::FlashcardScope;

// What a body reader of another subsystem made of a body.
struct BodyRead {
  enum class Kind : std::uint8_t { accepted, refused };
  Kind kind = Kind::refused;
  Json request;       // accepted: the request in its reader's own form
  std::string field;  // refused: the member the reader names, empty when it names none
  static BodyRead accepted_as(Json request) { return {Kind::accepted, std::move(request), {}}; }
  static BodyRead refused_at(std::string field = {}) { return {Kind::refused, nullptr, std::move(field)}; }
};

struct ScopeRead {
  enum class Kind : std::uint8_t { accepted, refused };
  Kind kind = Kind::refused;
  FlashcardScope scope;
};

// Checked requests, one shape per kind of route.
struct NoArgs {};
struct ExamRequest { std::optional<std::string> exam; };
struct StudyRequest { std::optional<std::string> exam; bool random = false; };
struct ReviewRequest {
  std::string kind;
  std::optional<std::string> exam, subject, q;
  bool full = true;
};
struct HistoryRequest {
  std::optional<std::string> exam, mode;
  bool starred = false;
  std::optional<std::int64_t> before;     // the older cursor: a start time
  std::optional<std::string> before_id;  // the cursor "next" gives: the last session listed
  std::optional<std::string> id;
};
struct IdRequest { std::string id; };
struct ActiveExamRequest { std::string exam; };
struct ReadRequest { Json request; };  // read by another subsystem's reader
struct BodyRequest { Json body; };     // handed on whole
struct LibraryRequest { std::string shelf; std::optional<std::string> selected_deck; };
struct ScopeRequest { FlashcardScope scope; };
struct CramScreenRequest { FlashcardScope scope; std::optional<std::string> seed, after; };
struct HandoutsRequest { std::optional<std::string> exam; bool notes = false; };
struct SubjectRequest { std::string subject; };
struct QuizFinishRequest { std::string id; std::optional<std::string> tz; };
struct QuizResumeRequest { std::string session_id; bool replace = false; };
struct ToggleRequest { std::string id; bool on = false; };
struct SettingsWriteRequest { Json change; bool reset = false; };
struct GradeRequest { std::string id; std::int64_t rating = 0; std::optional<std::int64_t> last_review; };
struct CramResultRequest { Json result; FlashcardScope scope; };
struct HandoutMarkRequest { std::string handout_id; bool read = false; std::optional<std::string> last_block_id; };
struct HandoutReadingRequest { std::string handout_id; std::string last_block_id; };

using RouteArgs =
    std::variant<NoArgs, ExamRequest, StudyRequest, ReviewRequest, HistoryRequest, IdRequest, ActiveExamRequest,
                 ReadRequest, BodyRequest, LibraryRequest, ScopeRequest, CramScreenRequest, HandoutsRequest,
                 SubjectRequest, QuizFinishRequest, QuizResumeRequest, ToggleRequest, SettingsWriteRequest,
                 LibraryPictureRequest, GradeRequest, CramResultRequest, HandoutMarkRequest, HandoutReadingRequest>;

struct CheckedRequest {
  Route route;
  RouteArgs args;
};

// What the checks need besides the body: the readers of other subsystems and whether the content
// store is open (the handout write routes refuse without it).
struct CheckContext {
  const RoutePorts& ports;
  bool content_store_open = false;
};

// Applies the route's checks in order; the first that fails answers its refusal.
common::Result<CheckedRequest, LocalApiReply> check_route(Route route, const Json& body, const CheckContext& ctx);

// Where a job runs: on the account's writing worker, or, for a job that only reads, on a reading
// connection beside it (one committed state; a write there is refused).
enum class JobAccess : std::uint8_t { write, read };

// One exact route as data: its path, the check that makes its typed request of a body, and what
// runs it. A route that is one job names the connection the job runs on (`access`), and its reply
// is the job's outcome shaped; a route that is more than that runs a handler of its own and
// leaves `access` empty.
struct RouteEntry {
  Route route;
  std::string_view path;
  std::optional<JobAccess> access;
  std::function<common::Result<RouteArgs, LocalApiReply>(const Json& body, const CheckContext& ctx)> check;
  std::function<asio::awaitable<LocalApiReply>(RouteCall& call, RouteArgs args)> run;
};

// Every exact route, in the order of `Route`.
const std::vector<RouteEntry>& route_table();
// The route of an exact path (byte for byte), or nothing.
const RouteEntry* find_route_entry(std::string_view path);

}  // namespace telv::localapi
