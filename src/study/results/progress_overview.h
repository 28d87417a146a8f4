#pragma once
// How far the user has come through one exam: the curriculum summary over the exam's active
// topics with its per-subject breakdown, and the reading overview of the exam's handouts.
#include "common/result.h"
#include "store/store_error.h"
#include "study/results/progress_queries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telv::study {

struct CurriculumSummary {
  std::optional<std::int64_t> next_review_at;
  std::int64_t total_topics = 0;
  std::int64_t mastered = 0;
  std::int64_t covered = 0;
  std::int64_t needs_review = 0;
  std::int64_t in_progress = 0;
  std::int64_t covered_total = 0;
  double completion = 0;
  bool has_activity = false;
};

struct SubjectCurriculum {
  std::string name;
  std::int64_t covered = 0;
  std::int64_t total = 0;
};

using CurriculumRows = std::unordered_map<std::string, CurriculumEntry>;

// Rows of topics that are not active are ignored, also for the next review.
CurriculumSummary progress_curriculum_summary(const std::vector<std::string>& active_topic_ids,
                                              const CurriculumRows& rows);
// One entry per subject name in topic order; "in_progress" is not covered.
std::vector<SubjectCurriculum> progress_curriculum_subjects(const std::vector<ActiveTopic>& active_topics,
                                                            const CurriculumRows& rows);
Json progress_curriculum_json(const CurriculumSummary& s);
Json progress_curriculum_subjects_json(const std::vector<SubjectCurriculum>& subjects);

struct HandoutReadingState {
  std::optional<std::int64_t> last_read_at;
  bool started = false;
  bool finished = false;
};

struct HandoutPlacement {
  std::string handout_id;
  std::string subject_id;
  std::optional<std::string> topic_id;  // none for a handout straight under its subject
};

struct ReadingCounts {
  std::string id;  // "" for the overall entry
  std::int64_t handouts = 0;
  std::int64_t started = 0;
  std::int64_t finished = 0;
};

struct ReadingOverview {
  ReadingCounts overall;
  std::vector<ReadingCounts> subjects;  // in order of first appearance
  std::vector<ReadingCounts> topics;
  std::optional<std::int64_t> last_read_at;
};

ReadingOverview reading_counts(const std::vector<HandoutPlacement>& placements,
                               const std::unordered_map<std::string, HandoutReadingState>& states);
Json reading_counts_json(const ReadingCounts& c);
// "overall", "subjects", "topics" and "lastReadAt"; the screen's object adds the names and label.
Json reading_overview_json(const ReadingOverview& o);

// The "reading" object of the analytics screen for the exam's active handouts.
common::Result<Json, store::StoreError> progress_subjects_overview(store::Connection& conn, std::string_view exam_id,
                                                                   std::int64_t now);

}  // namespace telv::study
