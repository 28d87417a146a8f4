#pragma once
// The copy of an active quiz that this device offers to the account's other devices (kind
// "inProgressSession"), in the device-neutral portable form, and the claim rule by which a
// device learns that another one has taken the session over.
#include "common/result.h"
#include "store/store_error.h"
#include "study/quiz/session_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;
using InProgressSessionDoc = Json;
using PortableSession = Json;

// Active sessions of the four local modes that were not chosen from a source have a copy.
bool has_in_progress_copy(const Session& session);

std::string in_progress_doc_id(const Session& session);
// "updatedAt" read as the merge reads it (a number, a fraction truncated, or the other clients'
// date-time text): a claim another device stamped in text is as new to this device as to the merge.
std::optional<std::int64_t> in_progress_updated_at(const Json& doc);

// Both writers stamp a copy one second past the stored one at least.
std::int64_t in_progress_write_stamp(std::int64_t now, const std::optional<Json>& stored);

// The session in portable form; `now` sets the remaining time of a timed session.
common::Result<PortableSession, store::StoreError> portable_session_payload(store::Connection& conn,
                                                                            const Session& session,
                                                                            std::int64_t now);

// The document this device writes for the session, its portable form in "payloadJson".
common::Result<InProgressSessionDoc, store::StoreError> portable_session_json(store::Connection& conn,
                                                                              const Session& session,
                                                                              std::string_view lane,
                                                                              std::int64_t stamp, std::int64_t now,
                                                                              const std::optional<Json>& stored);

// Writes the copy and sets the session's projectedAt (the caller saves the session). Skips a
// session without a copy, a withdrawn copy, and a copy another device has claimed.
common::Result<void, store::StoreError> project_in_progress_session(store::Connection& conn, Session& session,
                                                                    std::int64_t now);

// Soft-deletes the copy, keeping its other keys; a missing, withdrawn or lost copy is left alone.
common::Result<void, store::StoreError> withdraw_in_progress_session(store::Connection& conn, const Session& session,
                                                                     std::int64_t now);

// The stored copy (withdrawn ones too) when its data is an object.
common::Result<std::optional<Json>, store::StoreError> read_in_progress_doc(store::Connection& conn,
                                                                            std::string_view id);

// True when someone rewrote the copy after this device's last write and either deleted it or
// claimed it for another lane.
bool in_progress_claim_lost(std::optional<std::int64_t> projected_at, const std::optional<Json>& copy,
                            const std::optional<std::string>& lane);

}  // namespace telv::study
