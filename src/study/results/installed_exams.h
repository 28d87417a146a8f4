#pragma once
// The installed exams: active in the content tables with an imported bundle above version 0. The
// one list from which every screen and study job learns which exams it may show; read afresh on
// every call so a new install or a changed duel list shows at once.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct InstalledExam {
  std::string id;
  std::string code;
  std::string name;
  std::string short_name;   // the stored one unless blank, else the code in upper case
  std::string label_style;  // "number" or "letter"
  std::int64_t version = 0;
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t display_order = 0;
  bool pvp_enabled = false;  // the id is among the device setting "duelExams"
};

// By display order, then code. The whole list or an error, never part of one.
common::Result<std::vector<InstalledExam>, store::StoreError> content_list_exams(store::Connection& conn);

Json exam_record_json(const InstalledExam& exam);
Json exam_records_json_array(const std::vector<InstalledExam>& exams);
// Adds "exam" to a screen's object being built: the exam's record, or null.
void serialize_exam_entry(Json& object, const std::optional<InstalledExam>& exam);

// The installed exam with this id (byte for byte); nothing for an exam that is in the content
// tables but not installed.
common::Result<std::optional<InstalledExam>, store::StoreError> content_find_exam(store::Connection& conn,
                                                                                  std::string_view exam_id);

// Membership checks of the quiz start. Whether the topic or subject is active is not looked at.
// The topic's subject when the topic belongs to a subject of the exam; nothing otherwise.
common::Result<std::optional<std::string>, store::StoreError> content_topic_subject(store::Connection& conn,
                                                                                    std::string_view exam_id,
                                                                                    std::string_view topic_id);
common::Result<bool, store::StoreError> content_subject_in_exam(store::Connection& conn, std::string_view exam_id,
                                                                std::string_view subject_id);

// Upper case by the full Unicode mapping of the root locale ("ß" becomes "SS").
std::string unicode_upper(const std::string& text);
// Lower case by the full Unicode mapping of the root locale ("İ" becomes "i̇").
std::string unicode_lower(const std::string& text);

}  // namespace telv::study
