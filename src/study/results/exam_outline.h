#pragma once
// The tree of one exam's active subjects, topics and subtopics with their active question counts
// and handouts, from which a learner picks what to practise; and the topic mastery laid over it
// from the caller's per-topic tallies.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct SubtopicOutline {
  std::string id;
  std::string name;
  std::optional<std::string> handout_id;
  std::int64_t questions = 0;
  bool has_handout = false;
};

struct TopicOutline {
  std::string id;
  std::string name;
  std::vector<SubtopicOutline> subtopics;
  std::int64_t questions = 0;
};

struct SubjectOutline {
  std::string id;
  std::string name;
  std::vector<TopicOutline> topics;
  std::optional<std::string> quick_reference_id;
  std::int64_t questions = 0;  // over the topics that remain
};

// What the caller counted of one topic's answer records.
struct TopicTally {
  std::int64_t answered = 0;
  double earned = 0;
  double possible = 0;
  std::int64_t wrong = 0;
};

struct SubjectOverview : SubjectOutline {
  Json topic_stats = Json::object();  // topic id -> {"answered", "mastery", "wrong"}, in topic order
  double mastery = 0;
  std::int64_t answered = 0;
};

// Topics without questions stay only while a subtopic of theirs has a handout; subjects stay even
// when no topic remains. An exam that is not in the tables gives an empty outline.
common::Result<std::vector<SubjectOutline>, store::StoreError> content_exam_outline(store::Connection& conn,
                                                                                    std::string_view exam_id);

// Mastery = share of points earned x answered records per question; not clamped, since a question
// may bring two records. A subject's mastery is the mean over its topics that have questions.
std::vector<SubjectOverview> overview_topic_stats(std::vector<SubjectOutline> outline,
                                                  const std::unordered_map<std::string, TopicTally>& tallies);

// The JSON forms the study screen writes.
Json subtopic_outline_json(const SubtopicOutline& s);
Json topic_outline_json(const TopicOutline& t);
Json subject_overview_json(const SubjectOverview& s);

}  // namespace telv::study
