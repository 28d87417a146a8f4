#pragma once
// The screen routes through the router with the real screens port on a real account database
// and a fixed clock, and the small installed exams they choose between.
#include "localapi/screens_jobs.h"
#include "router_fixture.h"

#include <fmt/format.h>

namespace telv::localapi::router_testing {

class ScreensTest : public RouterTest {
 protected:
  std::string screen(const std::string& path, const std::string& body = "{}") {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.screens = &screens_;
    return call_with(ports, path, body);
  }
  // The first stored value of a query, "<none>" without a row, "<null>" for NULL.
  std::string text(const std::string& query) {
    auto v = on_db([query](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = c.prepare(query);
      if (!s) return common::fail(s.error());
      auto has = s->step();
      if (!has) return common::fail(has.error());
      if (!*has) return std::string("<none>");
      auto t = s->column_optional_text(0);
      if (!t) return common::fail(t.error());
      return t->value_or("<null>");
    });
    EXPECT_TRUE(v.has_value()) << query;
    return v.value_or("<failed>");
  }
  std::string device(const std::string& key) {
    return text("SELECT value FROM device_settings WHERE key = '" + key + "'");
  }
  std::string row(const std::string& kind, const std::string& id) {
    return text("SELECT data FROM rows WHERE kind = '" + kind + "' AND id = '" + id + "'");
  }
  std::int64_t seq(const std::string& kind, const std::string& id) {
    return number("SELECT local_seq FROM rows WHERE kind = '" + kind + "' AND id = '" + id + "'");
  }
  // An exam with one subject, one topic and `questions` active questions (plus one retired);
  // installed when `installed`, else only listed in the content tables.
  void exam(const std::string& id, const std::string& code, int order, int questions, bool installed = true) {
    sql(fmt::format("INSERT INTO exams(id, code, name, short_name, display_order, is_active) "
                    "VALUES ('{0}', '{1}', 'Exam {1}', NULL, {2}, 1)",
                    id, code, order));
    if (installed) sql(fmt::format("INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('{}', 2, 1, 0)", code));
    sql(fmt::format("INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('{0}-s', '{0}', 'S', 1)", id));
    sql(fmt::format("INSERT INTO topics(id, subject_id, name, display_order) VALUES ('{0}-t', '{0}-s', 'T', 1)", id));
    for (int q = 0; q <= questions; ++q) {
      sql(fmt::format("INSERT INTO questions(id, topic_id, stem, explanation, is_active) VALUES ('{0}-q{1}', '{0}-t', 'S', 'E', {2})",
                      id, q, q < questions ? 1 : 0));
    }
  }
  void settings_doc(const std::string& data) {
    sql("INSERT INTO rows (kind, id, data, local_seq) VALUES ('userSettings', '1', '" + data + "', 1)");
  }

  common::FixedClock clock_{1'709'640'000'250};
  ScreensJobs screens_{clock_};
};

}  // namespace telv::localapi::router_testing
