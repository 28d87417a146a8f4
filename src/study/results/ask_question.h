#pragma once
// The question the learner asks the tutor about, as the learner met it: from a quiz (only once its
// answer is revealed), from a finished session (only where the result shows the key) or from the
// mistakes review (only while it is still a mistake). Reads only.
#include "common/result.h"
#include "common/clock.h"
#include "store/store_error.h"
#include "study/quiz/question_refs.h"
#include "study/results/tutor_question_context.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

using AskQuestionContext = std::optional<TutorQuestionContext>;

// The three sources by their parts; nothing when the source has no question to show.
common::Result<AskQuestionContext, store::StoreError> quiz_question_context(store::Connection& conn,
                                                                           std::string_view quiz_id,
                                                                           std::size_t index, std::int64_t now);
common::Result<AskQuestionContext, store::StoreError> session_question_context(store::Connection& conn,
                                                                              std::string_view session_id,
                                                                              std::size_t index);
common::Result<AskQuestionContext, store::StoreError> mistake_question_context(store::Connection& conn,
                                                                              std::string_view question_id);

// The question that `source` names, at the time `now` (Unix milliseconds); the tutor's ask job
// calls this as well.
common::Result<AskQuestionContext, store::StoreError> review_session_questions(store::Connection& conn,
                                                                              const QuestionRef& source,
                                                                              std::int64_t now);

// The screen's view of that question, or nothing.
common::Result<std::optional<Json>, store::StoreError> ask_question_job(store::Connection& conn,
                                                                        const QuestionRef& source,
                                                                        const common::Clock& clock);

}  // namespace telv::study
