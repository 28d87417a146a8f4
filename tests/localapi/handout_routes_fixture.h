/*
 * Sets up a router test in which handout requests run against a real database and an encrypted
 * document on disk. SetUp opens the secret store, builds the content store from it, inserts the
 * exam and handout rows, and then seals the sample document, which needs the content store's key.
 * Tests send requests with route and read the resulting row back with doc and seq. The clock, the
 * random source and the jobs object live as long as the fixture, so state carries over between
 * requests of one test but not between tests.
 */
#pragma once
// The handout change routes through the router with the real handouts port: an installed exam
// in the content tables, its handout document sealed in a real content store, a fixed clock and
// counted UUIDs.
#include "content/content_store.h"
#include "localapi/handouts_jobs.h"
#include "platform/keychain_memory.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <gtest/gtest.h>

#include <cstring>

namespace telv::localapi::router_testing {

using Json = nlohmann::ordered_json;

// Version-4 UUIDs from a counter, so every mark id differs.
class CountingRandom final : public common::RandomSource {
 public:
  // The counter goes big-endian into the last eight bytes and the rest is zero: call 258 ends in
  // 01 02. A buffer shorter than eight bytes keeps only the low bytes, so a one-byte buffer
  // repeats after 256 calls.
  void fill(std::span<std::uint8_t> out) override {
    std::memset(out.data(), 0, out.size());
    ++n_;
    for (std::size_t i = 0; i < 8 && i < out.size(); ++i) out[out.size() - 1 - i] = static_cast<std::uint8_t>(n_ >> (8 * i));
  }

 private:
  std::uint64_t n_ = 0;
};

// Both ids have the version-4 shape, with 4 opening the third group and 8 the fourth, and differ
// only in their last digit.
inline const std::string kHandout = "0a1b2c3d-0000-4000-8000-00000000000a";
inline const std::string kOtherHandout = "0a1b2c3d-0000-4000-8000-00000000000b";

// para p1 ("Hello world"), heading hd, page pg, table tb, defs df, figure fg, a para with math
// and a non-BMP character (mx) and a blank para (sp).
inline Json sample_document() {
  // Tests depend on p1 coming first and on pg being the one page block. The surrogate pair in mx
  // is a JSON escape that parses to one character of four UTF-8 bytes.
  return Json::parse(R"({"blocks":[
    {"id":"p1","type":"para","h":"hp1","text":[{"k":"t","v":"Hello world"}]},
    {"id":"hd","type":"heading","h":"hhd","text":[{"k":"t","v":"Heading"}]},
    {"id":"pg","type":"page","n":2},
    {"id":"tb","type":"table","h":"htb","caption":[{"k":"t","v":"Doses"}],"head":[[{"k":"t","v":"A"}],[{"k":"t","v":"B"}]],
     "rows":[[[{"k":"t","v":"a0"}],[{"k":"t","v":"b0"}],[{"k":"t","v":"c0"}]],[[{"k":"t","v":"a1"}],[{"k":"t","v":"b1"}],[{"k":"t","v":"cell 12"}]]]},
    {"id":"df","type":"defs","h":"hdf","items":[{"term":[{"k":"t","v":"Term"}],"def":[{"k":"t","v":"Meaning"}]}]},
    {"id":"fg","type":"figure","h":"hfg","caption":[{"k":"t","v":"Figure one"}]},
    {"id":"mx","type":"para","h":"hmx","text":[{"k":"t","v":"x"},{"k":"math","v":"y^2"},{"k":"t","v":"z\ud83d\ude00w"}]},
    {"id":"sp","type":"para","text":[{"k":"t","v":"a    b"}]}
  ]})");
}

class HandoutRoutes : public RouterTest {
 protected:
  void SetUp() override {
    auto secrets = vault::unlock_secret_store(keychain_, env.test_db.dir, "dev.ostrevane.telv.test");
    ASSERT_TRUE(secrets.has_value());
    env.content = content::make_content_store(*secrets, env.test_db.dir);
    sql(R"sql(
INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN'), ('e0', 'pn', 'PN');
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0), ('pn', 0, 0, 0);
INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'One'), ('p1', 'e0', 'Pn');
INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'T');
INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't1', 'Sub');)sql");
    // The doc_path must name the file that write_document seals. This handout reaches exam rn
    // through its subtopic, the other one reaches pn through its subject.
    sql("INSERT INTO handouts(id, kind, subtopic_id, doc_path) VALUES ('" + kHandout + "', 'subtopic', 'st1', 'rn/v3/h.json')");
    sql("INSERT INTO handouts(id, kind, subject_id, doc_path) VALUES ('" + kOtherHandout + "', 'subtopic', 'p1', 'pn/v0/o.json')");
    write_document(sample_document());
  }

  // A test calls this again to change the document under an existing handout. A failed ASSERT
  // leaves only this helper; the calling test body runs on.
  void write_document(const Json& doc) {
    auto key = content::load_vault_key(*env.content);
    ASSERT_TRUE(key.has_value());
    const common::AesGcm cipher(*key);
    ASSERT_TRUE(vault::vault_write_sealed(cipher, env.content->root() / "rn" / "v3" / "h.json",
                                          common::as_bytes(doc.dump()))
                    .has_value());
  }

  // A missing row gives null without failing the test; only a failed lookup is reported.
  Json doc(const std::string& kind, const std::string& id) {
    auto v = on_db([kind, id](store::Connection& c) { return store::rows_get(c, kind, id); });
    EXPECT_TRUE(v.has_value());
    return v && *v ? (*v)->data : Json(nullptr);
  }
  std::int64_t seq(const std::string& kind, const std::string& id) {
    return number("SELECT COALESCE((SELECT local_seq FROM rows WHERE kind = '" + kind + "' AND id = '" + id + "'), -1)");
  }
  // The ports are rebuilt for each request, but they point at the same jobs_.
  std::string route(const std::string& path, const Json& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.handouts = &jobs_;
    return call_with(ports, path, body.dump());
  }
  // The id of a 200 {"ok":true,"id":...} answer, or the answer itself.
  std::string added(const std::string& path, const Json& body) {
    const std::string r = route(path, body);
    // With position 0, rfind tests only the start of the string; the prefix is four characters
    // long, so substr(4) leaves the JSON.
    if (r.rfind("200 ", 0) != 0) return r;
    return Json::parse(r.substr(4)).value("id", r);
  }

  platform::MemoryKeychain keychain_;
  // The extra 250 ms make a stamp cut to the second differ from the raw clock.
  common::FixedClock clock_{1'709'640'000'250};
  CountingRandom random_;
  // Members are constructed in the order they are declared, so clock_ and random_ have to stay
  // above jobs_.
  HandoutsJobs jobs_{clock_, random_};
};

}  // namespace telv::localapi::router_testing
