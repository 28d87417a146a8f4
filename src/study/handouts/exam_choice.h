#pragma once
// Which exam a screen shows, and the handouts of the installed exams in book order. Reads only,
// on the calling job's connection.
#include "common/result.h"
#include "content/handout_doc.h"
#include "store/store_error.h"
#include "study/results/installed_exams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

// The requested exam when listed, else the fallback when listed, else the first; ids compare
// byte for byte.
const InstalledExam* pick_exam(const std::vector<InstalledExam>& exams, const std::optional<std::string>& requested,
                               const std::optional<std::string>& fallback);

// Every installed exam, and the one pick_exam chooses with the device's "activeExamId" as
// fallback (nothing when none is installed).
struct ExamChoice {
  std::vector<InstalledExam> exams;
  std::optional<InstalledExam> chosen;
};
common::Result<ExamChoice, store::StoreError> resolve_exam_with_list(store::Connection& conn,
                                                                     const std::optional<std::string>& requested);

// The same choice for callers that do not need the list.
common::Result<std::optional<InstalledExam>, store::StoreError> resolve_exam(
    store::Connection& conn, const std::optional<std::string>& requested);

struct ExamIdName {
  std::string id;
  std::string name;
};
common::Result<std::optional<ExamIdName>, store::StoreError> resolve_exam_id_name(
    store::Connection& conn, const std::optional<std::string>& requested);

struct HandoutOutlineEntry {
  std::string id;
  std::string kind;   // "quick_reference" or "subtopic"
  std::string label;  // "Quick Reference", the subtopic's name, or "Handout"
  std::optional<std::string> topic_id;
  std::optional<std::string> topic_name;
  std::string subject_id;
  std::string subject_name;
  std::int64_t subject_position = 0;  // 1-based within the exam, by display order then id
  std::string doc_path;
};

// The active handouts of installed exams in book order; an absent filter does not filter.
common::Result<std::vector<HandoutOutlineEntry>, store::StoreError> handouts_exam_outline(
    store::Connection& conn, const std::optional<std::string>& exam_id, const std::optional<std::string>& subject_id);

// Where one handout's document is: its exam, its name in the content store, hash and version
// (the record the content store's document reader takes).
using HandoutDocumentRef = content::HandoutDocRow;

// By handout id, or else by subtopic id (a handout's own id wins); nothing when no active
// handout of an installed exam matches.
common::Result<std::optional<HandoutDocumentRef>, store::StoreError> handouts_find_document(store::Connection& conn,
                                                                                            const std::string& key);

// Finished synced sessions of the exam started after `after_ms` (guided ones only in their
// "post" phase).
common::Result<std::int64_t, store::StoreError> count_finished_exam_sessions(store::Connection& conn,
                                                                             const std::string& exam_id,
                                                                             std::int64_t after_ms);

}  // namespace telv::study
