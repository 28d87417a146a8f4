/*
 * Builds a small sample exam from index arithmetic: a question's topic, kind, correct options and
 * pictures all follow from its number. demo_manifest turns these rules into JSON,
 * demo_bundle_entries adds the files that the JSON names, and the last step zips and seals them.
 * Version 2 keeps its handout documents out of the archive; they are built on request, by looking
 * the id up in the version 2 manifest. The second exam is version 1 with the ids in its text
 * rewritten. Manifest, files and lookups share the same helpers, so a changed rule reaches them
 * together.
 */
#include "support/sample_exam.h"

#include "common/crypto.h"
#include "common/encoding.h"

#include <fmt/format.h>

namespace telv::testing {
namespace {

using Json = nlohmann::ordered_json;

// Categories of fixture ids.
enum : unsigned { kExam = 0xe, kSubject = 0x5, kTopic = 0x7, kSubtopic = 0x8, kQuestion = 0xa, kOption = 0xb, kHandout = 0xc };

constexpr int kTopics = 5;
constexpr int kSubtopicsPerTopic = 2;
constexpr int kOptionsPerQuestion = 4;
constexpr int kDroppedTopic = 4;   // the last topic of the second subject
// 36 / 8 = 4 puts it under kDroppedTopic. A number outside 32 to 39 would belong to another topic,
// and version 2 would then keep no question of the dropped one.
constexpr int kKeptQuestion = 36;  // first question of the dropped topic
// Must stay a number whose kind is "single" (0 % 5 = 0), because option_correct gives it exactly
// one correct option in either version.
constexpr int kMovedQuestion = 0;

int subject_of_topic(int t) { return t < 3 ? 0 : 1; }
// Eight questions a topic: 0 to 7 fall under topic 0 and 32 to 39 under topic 4. With kTopics at 5
// this covers exactly demo_question_count questions; more of them would name a topic that is not
// listed.
int topic_of_question(int q) { return q / 8; }
std::string question_kind(int q) {
  switch (q % 5) {
    case 3: return "select_n";
    case 4: return "sata";
    default: return "single";
  }
}
// The moved question is settled before the kinds, since the last rule would otherwise keep its
// answer at option 0 in both versions. A "select_n" question has two correct options, a "sata"
// question three, and a "single" one has option q % 4: question 5 has option 1.
bool option_correct(int q, int o, int version) {
  const std::string kind = question_kind(q);
  if (q == kMovedQuestion) return o == (version == 1 ? 0 : 1);
  if (kind == "select_n") return o == 0 || o == 2;
  if (kind == "sata") return o != 3;
  return o == q % kOptionsPerQuestion;
}
// Pictures sit on the first two options of questions 1, 5, 9 and so on to 37, 20 in all. These
// numbers are odd and those of stem_has_picture even, so no question has both sorts.
bool option_has_picture(int q, int o) { return q % 4 == 1 && o < 2; }
bool stem_has_picture(int q) { return q % 6 == 2; }
std::string option_picture(int q, int o) { return fmt::format("opt/q{}o{}.png", q, o); }
std::string stem_picture(int q) { return fmt::format("stem/q{}.png", q); }

// The casts wrap modulo 256: n = 7 gives 280, stored as 24. The last argument is n itself, so
// pictures differ for as long as n stays below 256; the bundle uses 0 to 26.
std::string png_for(int n) {
  return tiny_png(static_cast<std::uint8_t>(40 * n), static_cast<std::uint8_t>(255 - 7 * n), static_cast<std::uint8_t>(n));
}

std::string handout_id(int subtopic) { return fixture_uuid(kHandout, static_cast<std::uint64_t>(subtopic)); }
// Quick references share the handout category, so they start at 100 to keep clear of the subtopic
// numbers 0 to 9 that handout_id uses.
std::string quick_reference_id(int subject) { return fixture_uuid(kHandout, 100 + static_cast<std::uint64_t>(subject)); }

// Rich text is an array of runs, even for one piece of plain text. Json::array says so outright,
// because braces around a single value may be taken as a copy of that value.
Json runs(const std::string& text) { return Json::array({Json{{"k", "t"}, {"v", text}}}); }

// A document block: its id, its type, the hash of its content (as the backend computes one for
// every block, so that it changes with the content) and the keys of its type.
Json handout_block(const std::string& id, const std::string& type, Json keys) {
  // The hash covers only the type's own keys, in insertion order, so blocks with equal keys share
  // a hash even when their ids differ. The first 8 digest bytes give 16 hex digits. As update
  // overwrites, keys must not contain "id", "type" or "h".
  Json block{{"id", id}, {"type", type}};
  const auto digest = common::sha256(common::as_bytes(keys.dump()));
  block["h"] = common::hex_lower(common::ByteView(digest.data(), 8));
  block.update(keys);
  return block;
}

// Takes the block ids "b1" and "b2". Blocks appended later need other ids: demo_backend_handout
// goes on with "b3", and the long handout counts from "l0".
Json handout_document(const std::string& title) {
  return Json{{"title", title},
              {"blocks", Json::array({handout_block("b1", "heading", Json{{"level", 2}, {"text", runs(title)}}),
                                      handout_block("b2", "para", Json{{"text", runs("Study notes for " + title + ".")}})})}};
}

// A span of mathematics inside rich text.
Json math_run(const std::string& tex) { return Json{{"k", "math"}, {"v", tex}}; }

// Gives a single run, for texts that mix plain words with mathematics; runs gives a whole array
// and would nest one level too deep there.
Json text_run(const std::string& text) { return Json{{"k", "t"}, {"v", text}}; }

// The long handout of the demo: pages of every block type (sections, headings, formulas, a table,
// worked problems, quick checks and the rest), long enough to scroll, bookmark and narrate.
Json long_handout_blocks() {
  Json blocks = Json::array();
  int n = 0;
  // Numbers the blocks in the order they are added, so inserting one shifts the ids of those after
  // it. Two opening blocks, 19 in each of eight chapters and seven page breaks make 161, "l0" to
  // "l160".
  const auto add = [&](const std::string& type, Json keys) { blocks.push_back(handout_block(fmt::format("l{}", n++), type, std::move(keys))); };
  add("header", Json{{"subtitle", runs("Every kind of block, page by page")}, {"chips", Json::array({runs("Fundamentals"), runs("Long read")})}});
  add("nutshell", Json{{"label", "In a nutshell"}, {"paras", Json::array({runs("Rates apply to the taxable base; deductions come first, credits last.")})}});
  for (int page = 0; page < 8; ++page) {
    const std::string no = std::to_string(page + 1);
    // Breaks stand between chapters only, so the opening blocks share a page with chapter 1. The
    // second chapter's break is block "l21" (2 + 19).
    if (page > 0) add("page", Json::object());
    add("section", Json{{"label", "Part " + no}});
    add("heading", Json{{"level", 2}, {"text", runs("Chapter " + no + ": the rule and its use")}});
    for (int p = 0; p < 4; ++p) {
      add("para", Json{{"lead", p == 0},
                       {"text", Json::array({text_run(fmt::format("Paragraph {} of chapter {} explains how the base ", p + 1, no)),
                                             math_run("B = G - D"),
                                             Json{{"k", "t"}, {"v", "grows"}, {"b", true}},
                                             text_run(" and why the rate "),
                                             math_run("r"),
                                             text_run(" applies to it once, never twice; read it slowly and mark what matters.")})}});
    }
    add("heading", Json{{"level", 3}, {"text", runs("Formulas of chapter " + no)}});
    add("eqn", Json{{"tag", "Eq. " + no}, {"purpose", runs("Tax due on the base")}, {"tex", "T = r \\cdot (G - D) - C"}, {"note", runs("C is the credit.")}});
    add("math", Json{{"tex", "\\sum_{i=1}^{n} x_i = " + no}});
    // The parity of the page picks the variant, here and in the callout below, so both forms
    // appear in one document: chapter 1 has bullets and "highyield", chapter 2 numbers and
    // "warning".
    add("list", Json{{"style", page % 2 ? "number" : "bullet"},
                     {"items", Json::array({runs("Find the gross amount."), runs("Subtract the deductions."), runs("Apply the rate.")})}});
    add("callout", Json{{"kind", page % 2 ? "warning" : "highyield"}, {"label", page % 2 ? "Watch out" : "High yield"},
                        {"paras", Json::array({runs("Credits reduce the tax itself, not the base.")})}});
    add("table", Json{{"variant", "plain"}, {"caption", runs("Rates of chapter " + no)},
                      {"head", Json::array({runs("Bracket"), runs("Rate")})},
                      {"rows", Json::array({Json::array({runs("Up to 250,000"), runs("0%")}), Json::array({runs("Above 250,000"), runs("15%")})})},
                      {"align", Json::array({"left", "right"})}});
    add("defs", Json{{"items", Json::array({Json{{"term", runs("Base")}, {"def", runs("The amount the rate applies to.")}}})}});
    add("traps", Json{{"items", Json::array({Json{{"tag", "trap"}, {"text", runs("Do not deduct twice.")}},
                                             Json{{"tag", "tip"}, {"text", runs("Write the base first.")}},
                                             Json{{"tag", "mnem"}, {"text", runs("G-D-R: gross, deduct, rate.")}}})}});
    add("worked", Json{{"tag", "Problem " + no}, {"problem", Json::array({text_run("Gross 500,000, deductions 100,000, rate "), math_run("15\\%"), text_run(". What is due?")})},
                       {"steps", Json::array({runs("Base: 500,000 − 100,000 = 400,000."), runs("Tax: 400,000 × 15% = 60,000.")})},
                       {"result", runs("60,000 is due.")}});
    add("check", Json{{"question", runs("Does a credit reduce the base?")}, {"answer", Json::array({runs("No: it reduces the tax.")})}});
    add("quote", Json{{"paras", Json::array({runs("Taxes are what we pay for civilised society.")})}, {"cite", runs("A judge")}});
    add("code", Json{{"text", "tax = rate * (gross - deductions) - credit"}});
    add("seealso", Json{{"items", Json::array({runs("Quick reference 1"), runs("Handout 2")})}});
  }
  return blocks;
}

// Only the first eight characters of the id enter the name, so pictures can be told apart only
// where ids differ within them.
std::string handout_picture_name(const std::string& handout_id) { return "h-" + handout_id.substr(0, 8) + ".png"; }

}  // namespace

const DemoIds& demo_ids() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference.
  static const DemoIds ids = [] {
    DemoIds d;
    d.exam = fixture_uuid(kExam, 1);
    d.dropped_topic = fixture_uuid(kTopic, kDroppedTopic);
    d.kept_question = fixture_uuid(kQuestion, kKeptQuestion);
    d.moved_question = fixture_uuid(kQuestion, kMovedQuestion);
    d.moved_from = fixture_uuid(kOption, kMovedQuestion * kOptionsPerQuestion + 0);
    d.moved_to = fixture_uuid(kOption, kMovedQuestion * kOptionsPerQuestion + 1);
    // Option ids count through all questions, four to each, so option 0 of question 1 is number 4.
    // The name below is the last part of option_picture(1, 0), "opt/q1o0.png", and must change
    // along with it.
    d.picture_option = fixture_uuid(kOption, 1 * kOptionsPerQuestion + 0);
    d.picture_name = "q1o0.png";
    return d;
  }();
  return ids;
}

Json demo_manifest(int version) {
  const bool v2 = version >= 2;
  Json m;
  m["exam_code"] = demo_exam_code;
  m["version"] = version;
  m["version_major"] = version;
  m["version_minor"] = 0;
  m["exam"] = Json{{"id", demo_ids().exam},
                   {"code", demo_exam_code},
                   {"name", "Demo Board Examination"},
                   {"short_name", "Demo"},
                   {"description", "A sample exam for development and tests."},
                   {"display_order", 1},
                   {"label_style", "letter"},
                   {"allowed_question_types", Json::array({"single", "select_n", "sata"})}};
  Json subjects = Json::array();
  for (int s = 0; s < 2; ++s) {
    subjects.push_back(Json{{"id", fixture_uuid(kSubject, static_cast<std::uint64_t>(s))},
                            {"exam_id", demo_ids().exam},
                            {"name", s == 0 ? "Fundamentals" : "Practice"},
                            {"display_order", s}});
  }
  Json topics = Json::array();
  Json subtopics = Json::array();
  for (int t = 0; t < kTopics; ++t) {
    // Leaves out the topic's two subtopics as well, since they are added further down in the same
    // pass. Numbers are not closed up, so the remaining ids are the same in both versions.
    if (v2 && t == kDroppedTopic) continue;
    topics.push_back(Json{{"id", fixture_uuid(kTopic, static_cast<std::uint64_t>(t))},
                          {"subject_id", fixture_uuid(kSubject, static_cast<std::uint64_t>(subject_of_topic(t)))},
                          {"name", fmt::format("Topic {}", t + 1)},
                          {"display_order", t}});
    for (int st = 0; st < kSubtopicsPerTopic; ++st) {
      const int n = t * kSubtopicsPerTopic + st;
      subtopics.push_back(Json{{"id", fixture_uuid(kSubtopic, static_cast<std::uint64_t>(n))},
                               {"topic_id", fixture_uuid(kTopic, static_cast<std::uint64_t>(t))},
                               {"name", fmt::format("Subtopic {}.{}", t + 1, st + 1)},
                               {"display_order", st}});
    }
  }
  Json questions = Json::array();
  Json options = Json::array();
  for (int q = 0; q < static_cast<int>(demo_question_count); ++q) {
    const int t = topic_of_question(q);
    // The kept question still names topic 4 and subtopic 8 (4 * 2 + 36 % 2), which version 2 no
    // longer lists, so a reader of that manifest meets a question without its parents. Version 2
    // has 33 questions and 132 options.
    if (v2 && t == kDroppedTopic && q != kKeptQuestion) continue;
    const int subtopic = t * kSubtopicsPerTopic + (q % kSubtopicsPerTopic);
    Json question{{"id", fixture_uuid(kQuestion, static_cast<std::uint64_t>(q))},
                  {"topic_id", fixture_uuid(kTopic, static_cast<std::uint64_t>(t))},
                  {"subtopic_id", fixture_uuid(kSubtopic, static_cast<std::uint64_t>(subtopic))},
                  {"stem", fmt::format("Question {}: which statement holds?", q + 1)},
                  {"explanation", fmt::format("Explanation of question {}.", q + 1)},
                  {"question_type", question_kind(q)}};
    // Must equal the number of correct options that option_correct gives this kind, which are
    // options 0 and 2.
    if (question_kind(q) == "select_n") question["select_count"] = 2;
    if (stem_has_picture(q)) question["stem_image_paths"] = Json::array({stem_picture(q)});
    questions.push_back(std::move(question));
    for (int o = 0; o < kOptionsPerQuestion; ++o) {
      Json option{{"id", fixture_uuid(kOption, static_cast<std::uint64_t>(q * kOptionsPerQuestion + o))},
                  {"question_id", fixture_uuid(kQuestion, static_cast<std::uint64_t>(q))},
                  {"text", fmt::format("Option {} of question {}", static_cast<char>('A' + o), q + 1)},
                  {"is_correct", option_correct(q, o, version)}};
      if (option_has_picture(q, o)) option["image_path"] = option_picture(q, o);
      options.push_back(std::move(option));
    }
  }
  m["subjects"] = std::move(subjects);
  m["topics"] = std::move(topics);
  m["subtopics"] = std::move(subtopics);
  m["questions"] = std::move(questions);
  m["question_options"] = std::move(options);

  Json handouts = Json::array();
  for (int n = 0; n < kTopics * kSubtopicsPerTopic; ++n) {
    // Handouts are numbered like subtopics, so 8 and 9 (8 / 2 = 4 and 9 / 2 = 4) go with the
    // dropped topic.
    if (v2 && n / kSubtopicsPerTopic == kDroppedTopic) continue;
    Json h{{"id", handout_id(n)},
           {"subtopic_id", fixture_uuid(kSubtopic, static_cast<std::uint64_t>(n))},
           {"title", fmt::format("Handout {}", n + 1)},
           {"display_order", n}};
    // The hash is a counter padded to 32 hex digits, not a digest of the document: handout 0 ends
    // in 1, and the quick references end in 64 and 65. Editing a document's text therefore leaves
    // its hash as it was.
    if (v2) h["hash"] = fmt::format("{:032x}", n + 1);
    else h["path"] = "handouts/" + handout_id(n) + ".json";
    handouts.push_back(std::move(h));
  }
  for (int s = 0; s < 2; ++s) {
    Json h{{"id", quick_reference_id(s)},
           {"subject_id", fixture_uuid(kSubject, static_cast<std::uint64_t>(s))},
           {"kind", "quick_reference"},
           {"title", fmt::format("Quick reference {}", s + 1)},
           {"display_order", 0}};
    if (v2) h["hash"] = fmt::format("{:032x}", 100 + s);
    else h["path"] = "handouts/" + quick_reference_id(s) + ".json";
    handouts.push_back(std::move(h));
  }
  m[v2 ? "handout_index" : "handout_docs"] = std::move(handouts);
  return m;
}

std::vector<ZipEntry> demo_bundle_entries(int version) {
  const Json manifest = demo_manifest(version);
  std::vector<ZipEntry> entries;
  entries.push_back(ZipEntry::file("data.json", manifest.dump()));
  int n = 0;
  // Goes through all 40 questions in either version, including those that version 2 drops. The
  // counter n thus gives a picture the same colours in both, starting with option 0 of question 1
  // at n = 0.
  for (int q = 0; q < static_cast<int>(demo_question_count); ++q) {
    if (stem_has_picture(q)) entries.push_back(ZipEntry::file("images/" + stem_picture(q), png_for(n++), ZipEntry::Method::stored));
    for (int o = 0; o < kOptionsPerQuestion; ++o) {
      if (option_has_picture(q, o)) {
        entries.push_back(ZipEntry::file("images/" + option_picture(q, o), png_for(n++), ZipEntry::Method::stored));
      }
    }
  }
  // Must agree with the test in demo_manifest: "handout_docs" exists only below version 2, and
  // reading a missing key of a const Json is undefined. Each entry takes its name from the
  // manifest's "path", so the two cannot drift apart.
  if (version < 2) {
    for (const auto& h : manifest["handout_docs"]) {
      entries.push_back(ZipEntry::file(h["path"].get<std::string>(), handout_document(h["title"].get<std::string>()).dump()));
    }
  }
  return entries;
}

std::optional<DemoBackendHandout> demo_backend_handout(const std::string& id) {
  const Json manifest = demo_manifest(2);
  for (const auto& h : manifest["handout_index"]) {
    // The search covers the quick references too. Handouts of the dropped topic are not in this
    // index, so their ids end in nullopt.
    if (h["id"] != id) continue;
    const std::string picture = handout_picture_name(id);
    const std::string title = h["title"].get<std::string>();
    Json doc = handout_document(title);
    doc["blocks"].push_back(handout_block("b3", "figure",
                                          Json{{"src", "images/handouts/" + picture},
                                               {"alt", "Diagram of " + title},
                                               {"width", demo_handout_picture_width},
                                               {"height", demo_handout_picture_height},
                                               {"caption", runs("The diagram of " + title + ".")}}));
    // The first handout is the long one.
    if (id == handout_id(0)) {
      for (auto& b : long_handout_blocks()) doc["blocks"].push_back(std::move(b));
    }
    DemoBackendHandout out;
    // The hash is copied from the index entry, so a reply always matches what the version 2
    // manifest announces for that id.
    out.reply = Json{{"id", id}, {"hash", h["hash"]}, {"contentVersion", 2}, {"doc", std::move(doc)}};
    out.picture_name = picture;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> demo_handout_picture(const std::string& name) {
  const Json manifest = demo_manifest(2);
  std::uint8_t n = 0;
  for (const auto& h : manifest["handout_index"]) {
    // Counts every index entry, matching or not, so the colours depend on the handout's place in
    // the list. The first gets 40, 90, 246; at the seventh, 280 wraps to 24.
    ++n;
    if (name == handout_picture_name(h["id"].get<std::string>())) {
      return tiny_png(static_cast<std::uint8_t>(40 * n), 90, static_cast<std::uint8_t>(255 - 9 * n),
                      demo_handout_picture_width, demo_handout_picture_height);
    }
  }
  return std::nullopt;
}

SealedBundle demo_sealed_bundle(int version) { return seal_bundle(build_zip(demo_bundle_entries(version))); }

namespace {

std::string demo2_ids_in(std::string text) {
  static constexpr std::string_view from = "-4000-8000-", to = "-4000-9000-";
  // Both patterns have 11 characters, so the text keeps its length, and the search resumes after
  // the replaced part. It works on any text, be it one id, a file name or a whole JSON dump.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

const std::string& demo2_exam_id() {
  static const std::string id = demo2_ids_in(demo_ids().exam);
  return id;
}

Json demo2_manifest() {
  // Rewriting the dumped text changes ids, the references to them and the handout paths in one go,
  // so they still match each other. The exam code is not an id and is set by hand in both places
  // that hold it.
  Json m = Json::parse(demo2_ids_in(demo_manifest(1).dump()));
  m["exam_code"] = demo2_exam_code;
  m["exam"]["code"] = demo2_exam_code;
  m["exam"]["name"] = "Second Demo Examination";
  m["exam"]["short_name"] = "Demo 2";
  m["exam"]["display_order"] = 2;
  return m;
}

std::vector<ZipEntry> demo2_bundle_entries() {
  std::vector<ZipEntry> entries = demo_bundle_entries(1);
  for (auto& e : entries) {
    // The manifest is replaced whole, while other entries only get new names, to match the paths
    // in demo2_manifest. Picture names contain no id and stay the same, and the handout documents
    // hold none in their content.
    if (e.name == "data.json") e.data = demo2_manifest().dump();
    else e.name = demo2_ids_in(e.name);
  }
  return entries;
}

SealedBundle demo2_sealed_bundle() { return seal_bundle(build_zip(demo2_bundle_entries())); }

}  // namespace telv::testing
