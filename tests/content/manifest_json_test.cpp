// The reader of bundle manifests: numbers beyond the range of a double saturate (as the
// manifest's number rule would) instead of failing the whole manifest, and a manifest of more
// values than any real exam has is refused before it is built.
#include "content/outside_json.h"
#include "install_fixture.h"

#include <limits>

namespace telv::content::test {
namespace {

TEST(ManifestJson, NumbersPastADoubleSaturateOnlyOutsideStrings) {
  const std::string max = "1.7976931348623157e308";
  struct Case {
    std::string text;
    std::optional<std::string> rewritten;  // none: the text is read as it is
  } cases[] = {
      {R"({"a":1e400})", R"({"a":)" + max + "}"},
      {R"({"a":-1E+400,"b":2})", R"({"a":-)" + max + R"(,"b":2})"},
      {"[" + std::string(400, '9') + "]", "[" + max + "]"},
      {R"({"a":"1e400","b\"1e400":1e30})", std::nullopt},  // inside strings, escaped quotes too
      {R"({"a":1e308,"b":1e-400,"c":123456789012345678901234567890})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(saturate_huge_numbers(c.text), c.rewritten);
    EXPECT_TRUE(read_manifest_json(c.text).has_value());
  }
  const auto read = read_manifest_json(R"({"x":{"display_order":-1e999}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["x"]["display_order"].get<double>(), std::numeric_limits<double>::lowest());
  // Other outside JSON keeps refusing them.
  EXPECT_FALSE(read_outside_json(R"({"a":1e400})").has_value());
}

TEST(ManifestJson, ValuesPastTheCapAreRefused) {
  std::string objects = "[";
  for (int i = 0; i < 99; ++i) objects += "{},";
  objects += "{}]";  // 100 objects and the array: 101 values
  EXPECT_TRUE(read_manifest_json(objects, 101).has_value());
  const auto refused = read_manifest_json(objects, 100);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "more than 100 values");
  EXPECT_TRUE(read_manifest_json(R"({"a":[1,"x",null,true]})", 6).has_value());  // keys are not values
  EXPECT_FALSE(read_manifest_json(R"({"a":[1,"x",null,true]})", 5).has_value());
}

class ManifestNumbers : public InstallTest {};

// A number past a double anywhere in a manifest, read or not, installs; the orders it feeds
// saturate to the integer limits.
TEST_F(ManifestNumbers, HugeNumbersInstallAndSaturate) {
  auto entries = testing::demo_bundle_entries(1);
  syncformat::Json manifest = testing::demo_manifest(1);
  manifest["version"] = 6;
  manifest["exam"]["display_order"] = 0;
  manifest["subjects"][0]["display_order"] = 0;
  std::string text = manifest.dump();
  const auto put = [&text](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  put(R"("display_order":0)", R"("display_order":1e400)");  // the exam's
  put(R"("display_order":0)", R"("display_order":-1e400)");  // the first subject's
  text.insert(1, R"("never_read":1e400,)");
  entries.front() = testing::ZipEntry::file("data.json", text);
  auto out = install(request(testing::seal_bundle(testing::build_zip(entries)), 6));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(query("SELECT display_order FROM exams"), "9223372036854775807\n");
  const std::string subject = manifest["subjects"][0]["id"].get<std::string>();
  EXPECT_EQ(query("SELECT display_order FROM subjects WHERE id = '" + subject + "'"), "-9223372036854775808\n");
}

}  // namespace
}  // namespace telv::content::test
