#pragma once
// The outcomes that the database jobs behind the local API answer, one small type per kind of
// outcome, gathered per job as variants. The handlers turn them into replies (route_replies.h).
#include "common/result.h"
#include "localapi/reply.h"

#include <optional>
#include <string>
#include <variant>

namespace telv::localapi {

// Why a job gave no outcome: it failed below the job (store, worker, a fault inside it).
enum class JobFailure : std::uint8_t { failed };

template <class T>
using JobAnswer = common::Result<T, JobFailure>;

struct Done {};
struct NotFound {};
struct Moved {};
struct NotLocal {};  // no quiz session of this id on this device
struct Locked {};
struct TimeUp {};
struct EmptyPool {};
struct TooLarge {};
struct Changed {};
struct TooMany {};
struct Invalid {};
struct Unreadable {};  // the job could not read the request body
struct Started { std::string id; };
struct InProgress { std::string id; };  // another quiz is in progress
struct Answered { std::optional<Json> item; };
struct BadField { std::string field; };
struct Finished { Json value; };
struct Applied { std::optional<std::string> id; std::optional<Json> deleted; };
struct Refused { std::string reason; };
struct Graded { Json value; };
struct Stale { std::optional<Json> current; };
struct DoneWithId { std::string id; };

using QuizStartOutcome = std::variant<Started, InProgress, NotFound, EmptyPool>;
using QuizAnswerOutcome = std::variant<Answered, NotLocal, BadField, Locked, TimeUp, Moved>;
using QuizFinishOutcome = std::variant<Finished, Moved, NotLocal>;
using QuizResumeOutcome = std::variant<Started, InProgress, NotFound, EmptyPool, TooLarge>;
using QuizAbandonOutcome = std::variant<Done, NotLocal>;
using LibraryOpOutcome = std::variant<Unreadable, Applied, NotFound, Refused, Changed>;
using LibraryTestFinishOutcome = std::variant<Unreadable, Finished, NotFound, Changed>;
using GradeOutcome = std::variant<Graded, NotFound, Stale>;
using CramActivityOutcome = std::variant<Done, TooMany, NotFound>;
// The outcome of a study write (handout reading state, marks, bookmarks).
using StudyWriteOutcome = std::variant<Done, DoneWithId, NotFound, Invalid, TooMany>;
using StudyWriteBodyOutcome = std::variant<Unreadable, StudyWriteOutcome>;

}  // namespace telv::localapi
