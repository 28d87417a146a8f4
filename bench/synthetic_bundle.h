#pragma once
// The synthetic bundle the install and download benchmarks share: 20,000 questions, 80,000
// options and 2,000 pictures of 100 KiB of random bytes (~200 MB), sealed as the backend seals
// bundles. Built once per program, in memory.
#include "common/crypto.h"
#include "support/bundle_builder.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace telv::bench {

inline constexpr int kSyntheticQuestions = 20'000;
inline constexpr int kSyntheticOptionsPerQuestion = 4;
inline constexpr int kSyntheticPictures = 2'000;
inline constexpr std::size_t kSyntheticPictureBytes = 100 * 1024;
inline constexpr std::string_view kSyntheticExamCode = "bench";
inline constexpr std::string_view kSyntheticExamId = "exam-bench";
// The rows the import writes: the exam, subjects, topics, subtopics, questions, options, the bundle.
inline constexpr int kSyntheticImportRows =
    1 + 4 + 200 + 1'000 + kSyntheticQuestions + kSyntheticQuestions * kSyntheticOptionsPerQuestion + 1;

// `pictures` is how the archive keeps the pictures: random bytes do not shrink, so storing them
// builds the bundle several times faster than deflating them, for nearly the same size.
inline testing::SealedBundle build_synthetic_bundle(testing::ZipEntry::Method pictures) {
  using Json = nlohmann::ordered_json;
  Json m{{"exam_code", kSyntheticExamCode}, {"version", 1}};
  m["exam"] = Json{{"id", kSyntheticExamId}, {"code", kSyntheticExamCode}, {"name", "Benchmark exam"}};
  Json subjects = Json::array(), topics = Json::array(), subtopics = Json::array();
  Json questions = Json::array(), options = Json::array();
  for (int s = 0; s < 4; ++s) subjects.push_back(Json{{"id", fmt::format("s{}", s)}, {"exam_id", kSyntheticExamId}, {"name", "S"}});
  for (int t = 0; t < 200; ++t) topics.push_back(Json{{"id", fmt::format("t{}", t)}, {"subject_id", fmt::format("s{}", t % 4)}, {"name", "T"}});
  for (int st = 0; st < 1000; ++st) {
    subtopics.push_back(Json{{"id", fmt::format("st{}", st)}, {"topic_id", fmt::format("t{}", st % 200)}, {"name", "ST"}});
  }
  for (int q = 0; q < kSyntheticQuestions; ++q) {
    Json question{{"id", fmt::format("q{}", q)}, {"subtopic_id", fmt::format("st{}", q % 1000)},
                  {"stem", fmt::format("Question {} asks about something of moderate length to be realistic.", q)},
                  {"explanation", "An explanation of a few words."}, {"question_type", q % 3 == 0 ? "sata" : "single"}};
    if (q < kSyntheticPictures) question["stem_image_path"] = fmt::format("pics/p{}.png", q);
    questions.push_back(std::move(question));
    for (int o = 0; o < kSyntheticOptionsPerQuestion; ++o) {
      options.push_back(Json{{"id", fmt::format("q{}o{}", q, o)}, {"question_id", fmt::format("q{}", q)},
                             {"text", fmt::format("Option {}", o)}, {"is_correct", o == 0}});
    }
  }
  m["subjects"] = std::move(subjects);
  m["topics"] = std::move(topics);
  m["subtopics"] = std::move(subtopics);
  m["questions"] = std::move(questions);
  m["question_options"] = std::move(options);
  std::vector<testing::ZipEntry> entries;
  entries.push_back(testing::ZipEntry::file("data.json", m.dump()));
  std::string picture(kSyntheticPictureBytes, '\0');
  for (int p = 0; p < kSyntheticPictures; ++p) {
    common::os_random_bytes(std::span(reinterpret_cast<std::uint8_t*>(picture.data()), picture.size()));
    entries.push_back(testing::ZipEntry::file(fmt::format("images/pics/p{}.png", p), picture, pictures));
  }
  return testing::seal_bundle(testing::build_zip(entries));
}

}  // namespace telv::bench
