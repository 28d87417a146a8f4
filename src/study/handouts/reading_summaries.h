#pragma once
// How far the user has read each handout of a list, which handout to open next, where a handout
// sits in its subject, and the user's live marks on a set of handouts: what the handouts list,
// the book and the notes report derive from the same reads. Reads only, on the job's connection.
#include "common/result.h"
#include "store/store_error.h"
#include "study/handouts/exam_choice.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// A "handoutReading" document reduced to what the lists show.
struct HandoutReadingSummary {
  std::optional<std::string> last_block_id;  // only when stored as text
  std::int64_t last_read_at = 0;
  bool completed = false;  // "completedAt" present and not null, whatever its value
};
using ReadingSummaries = std::unordered_map<std::string, HandoutReadingSummary>;

// The summaries of those of `ids` that have a reading document (deleted ones included); a
// document that does not read as an object is left out.
common::Result<ReadingSummaries, store::StoreError> handout_reading_summaries(store::Connection& conn,
                                                                              const std::vector<std::string>& ids);

// "notStarted", "read" or "inProgress".
std::string_view handout_reading_status(const ReadingSummaries& summaries, const std::string& id);

// Of the ids with a summary that has a last block, the one read last; the earliest wins ties.
std::optional<std::string> latest_id_by_time(const std::vector<std::string>& ids, const ReadingSummaries& summaries);

// {"id", "title", "next", "upNext", "lastBlockId", "status"} of one entry.
Json handout_resume_object(const HandoutOutlineEntry& entry, const ReadingSummaries& summaries, bool next);

// The handout to continue with from `id` within one subject's entries: `id` itself unless it is
// completed, else the first later one that is not; nothing when every later one is completed.
std::optional<Json> handout_resume_entry(const std::vector<HandoutOutlineEntry>& entries, const std::string& id,
                                         const ReadingSummaries& summaries);

// "Quick Reference", or "Chapter <n>, <topic name>" with chapters counted by changes of topic.
std::optional<std::string> handout_place_label(const std::vector<HandoutOutlineEntry>& entries, const std::string& id);

// The live highlight and text-box documents, and the live bookmark documents, whose handoutId
// is in `ids`, in the statement's order; documents that do not read as objects are skipped.
common::Result<std::vector<Json>, store::StoreError> live_text_marks_for_handouts(
    store::Connection& conn, const std::unordered_set<std::string>& ids);
common::Result<std::vector<Json>, store::StoreError> live_bookmarks_for_handouts(
    store::Connection& conn, const std::unordered_set<std::string>& ids);

// The ids of the entries, in order.
std::vector<std::string> outline_ids(const std::vector<HandoutOutlineEntry>& entries);

// Runs of consecutive entries with one subject id: the subjects of an outline in book order.
std::vector<std::vector<HandoutOutlineEntry>> group_by_subject(const std::vector<HandoutOutlineEntry>& entries);

}  // namespace telv::study
