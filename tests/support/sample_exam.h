#pragma once
// The sample exam "demo", versions 1 and 2, as the fake backend serves it and as tests install
// it: 2 subjects, 5 topics with subtopics, 40 questions of the three kinds, options with and
// without small PNG pictures, and handouts. Version 1 ships its handout documents in the bundle
// ("handout_docs"); version 2 lists them for the backend ("handout_index"), moves the correct
// option of one question, and drops one topic while keeping one of its questions.
#include "support/bundle_builder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telv::testing {

inline constexpr std::string_view demo_exam_code = "demo";

// The ids the tests look at.
struct DemoIds {
  std::string exam;
  std::string dropped_topic;        // listed by version 1 only
  std::string kept_question;        // under the dropped topic, still listed by version 2
  std::string moved_question;       // single answer; its correct option moves in version 2
  std::string moved_from;           // correct in version 1
  std::string moved_to;             // correct in version 2
  std::string picture_option;       // an option with a picture
  std::string picture_name;         // that picture's stored file name
};
const DemoIds& demo_ids();

inline constexpr std::size_t demo_question_count = 40;

// The manifest "data.json" of a version (1 or 2).
nlohmann::ordered_json demo_manifest(int version);

// Every entry of the version's archive: "data.json", the pictures under "images/" and, for
// version 1, the handout documents under "handouts/".
std::vector<ZipEntry> demo_bundle_entries(int version);

// A handout that version 2 leaves to the backend, as "/v1/app-handout" serves it: {"id", "hash",
// "contentVersion": 2, "doc"} and the file name of its one picture, which the document's only
// "figure" block (whose "src" is "images/handouts/<name>") shows; none for any other id. The first
// handout's document goes on after the figure for pages of every block type.
struct DemoBackendHandout {
  nlohmann::ordered_json reply;  // without "images": the fake adds signed URLs
  std::string picture_name;
};
std::optional<DemoBackendHandout> demo_backend_handout(const std::string& id);
// The PNG bytes of a handout picture named by `demo_backend_handout`, of the size its figure
// block gives; none for other names.
inline constexpr int demo_handout_picture_width = 48;
inline constexpr int demo_handout_picture_height = 32;
std::optional<std::string> demo_handout_picture(const std::string& name);

// The version's archive sealed with fresh ticket texts.
SealedBundle demo_sealed_bundle(int version);

// A second sample, so that two installed exams (or one listed and not installed) exist end to
// end: version 1 of "demo" under the code "demo2", named apart, second in display order, with
// ids of its own (every id's "-8000-" group reads "-9000-").
inline constexpr std::string_view demo2_exam_code = "demo2";
const std::string& demo2_exam_id();
nlohmann::ordered_json demo2_manifest();
std::vector<ZipEntry> demo2_bundle_entries();
SealedBundle demo2_sealed_bundle();

}  // namespace telv::testing
