/*
 * Exercises the content layer's rules on real files: which names may become path parts, which meta
 * records parse, where a handout read finds its document, and when the content root is emptied.
 * The plain tests call functions that need no store. The fixture tests seal their files with the
 * key that load_vault_key returns for the same store, so a following read can open them. Each test
 * has its own temporary directory and in-memory keychain, so no files or keys carry over between
 * tests.
 */
#include "content/content_paths.h"
#include "content/handout_doc.h"
#include "content_fixture.h"
#include "store/slot.h"
#include "vault/sealed_file.h"

#include <gtest/gtest.h>

namespace telv::content::test {
namespace {

using syncformat::Json;

TEST(ContentStoreNames, SafeNameRule) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The length limit sits between 200 and 201 characters. A dot is refused only in first place, so
  // "v3.tmp" passes while ".x" does not. The "\xc3\xa9" case is one accented letter in UTF-8,
  // which shows that non-ASCII bytes are refused.
  const Case cases[] = {
      {"x", true},          {std::string(200, 'a'), true}, {"a.b-c_d", true}, {"v3.tmp", true},
      {"", false},          {".x", false},                 {"..", false},     {".", false},
      {std::string(201, 'a'), false}, {"a/b", false},      {"a\\b", false},   {"a b", false},
      {"\xc3\xa9", false},  {"a%20b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_path_component(c.name), c.safe) << '"' << c.name << '"';
}

TEST(ContentStoreNames, PathBuildersRefuseUnsafeOrJsonNames) {
  const std::filesystem::path root = "/r";
  EXPECT_EQ(handout_docs_dir(root, "demo", "u1"), std::filesystem::path("/r/demo/handouts/docs/u1"));
  EXPECT_FALSE(handout_docs_dir(root, "demo", "../u1"));
  EXPECT_FALSE(handout_docs_dir(root, ".demo", "u1"));
  const auto paths = handout_doc_paths(root, "demo", "u1", "h1");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->first, std::filesystem::path("/r/demo/handouts/docs/u1/h1.json"));
  EXPECT_EQ(paths->second, std::filesystem::path("/r/demo/handouts/docs/u1/h1.meta.json"));
  // The builder adds ".json" and ".meta.json" to the id itself, so an id that already ends in
  // ".json" is refused.
  EXPECT_FALSE(handout_doc_paths(root, "demo", "u1", "h1.json"));
  EXPECT_EQ(handout_image_path(root, "demo", "p.png"), std::filesystem::path("/r/demo/handouts/img/p.png"));
  EXPECT_FALSE(handout_image_path(root, "demo", "p.json"));
  // Only the last part of the stored path reaches the URL. "demo/v1/a.png" and "a.png" give the
  // same address, so the bundle version does not show in it.
  EXPECT_EQ(asset_url("demo", "demo/v1/a.png"), "telv-asset://localhost/demo/a.png");
  EXPECT_EQ(asset_url("demo", "a.png"), "telv-asset://localhost/demo/a.png");
}

TEST(ContentStoreMeta, RequiredKeysAndTypes) {
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"contentVersion":3,"hash":"h","images":["a.png"],"missing":["k"]})", true},
      {R"({"contentVersion":3,"hash":"h","images":[],"extra":1}  )", true},  // no "missing", unknown key, blanks
      {R"({"contentVersion":3,"hash":"h"})", false},                            // no "images"
      {R"({"contentVersion":3.5,"hash":"h","images":[]})", false},
      {R"({"contentVersion":3,"hash":1,"images":[]})", false},
      {R"({"contentVersion":3,"hash":"h","images":[1]})", false},
      {R"({"contentVersion":3,"hash":"h","images":[],"missing":"k"})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).has_value(), c.reads) << c.text;
  Meta m{7, "abc", {"a.png", "b.png"}, {"images/x"}};
  // Comparing the serialised text of the reparsed record checks all four fields at once, and pins
  // the key names and their order too.
  const auto back = parse_meta(meta_to_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(meta_to_json(*back), R"({"contentVersion":7,"hash":"abc","images":["a.png","b.png"],"missing":["images/x"]})");
}

TEST_F(ContentStoreTest, BundleDocPathReadsOnlyThreeSafePartsEndingInJson) {
  const common::AesGcm cipher(key());
  const Json doc = Json::array({1, 2});  // any JSON shape is accepted from a bundle
  // The refused paths get valid sealed files as well. Their Unavailable results therefore come
  // from the path rule and not from an absent file; only "missing.json" tests absence.
  for (const char* rel : {"demo/v1/h.json", "demo/h.json", "demo/v1/x/h.json", "demo/v1/h.JSON", "demo/.v1/h.json"}) {
    ASSERT_TRUE(vault::vault_write_sealed(cipher, root() / rel, common::as_bytes(doc.dump())).has_value());
  }
  struct Case {
    std::string doc_path;
    bool found;
  };
  const Case cases[] = {{"demo/v1/h.json", true},   {"demo/h.json", false},    {"demo/v1/x/h.json", false},
                        {"demo/v1/h.JSON", false},  {"demo/.v1/h.json", false}, {"demo/v1/missing.json", false}};
  for (const auto& c : cases) {
    // Account u1 has no stored copy here, so the bundle path in the row is the only possible
    // source.
    const auto read = read_handout_doc(*store_, "u1", HandoutDocRow{"h", "demo", c.doc_path, std::nullopt, 1});
    EXPECT_EQ(std::holds_alternative<FromBundle>(read), c.found) << c.doc_path;
    if (c.found) {
      EXPECT_EQ(std::get<FromBundle>(read).document, doc);
    } else {
      EXPECT_TRUE(std::holds_alternative<Unavailable>(read)) << c.doc_path;
    }
  }
}

TEST_F(ContentStoreTest, StoredDocumentNeedsItsMetaImagesAndBlocks) {
  const common::AesGcm cipher(key());
  const auto paths = *handout_doc_paths(root(), "demo", "u1", "h1");
  // The empty document path rules out the bundle, which leaves the stored copy as the only source.
  const HandoutDocRow row{"h1", "demo", "", std::nullopt, 1};
  const Json doc = {{"blocks", Json::array({Json{{"type", "p"}}})}};
  ASSERT_TRUE(vault::vault_write_sealed(cipher, paths.first, common::as_bytes(doc.dump())).has_value());
  const Meta meta{12, "hash", {"p.png"}, {}};
  ASSERT_TRUE(vault::vault_write_sealed(cipher, paths.second, common::as_bytes(meta_to_json(meta))).has_value());

  // The Meta names a picture that is not on disk.
  EXPECT_TRUE(std::holds_alternative<Unavailable>(read_handout_doc(*store_, "u1", row)));

  // Three bytes that are no real image are enough: the read needs the named picture to be there
  // but does not decode it.
  ASSERT_TRUE(vault::vault_write_sealed(cipher, *handout_image_path(root(), "demo", "p.png"),
                                        common::as_bytes("png")).has_value());
  const auto read = read_handout_doc(*store_, "u1", row);
  ASSERT_TRUE(std::holds_alternative<Stored>(read));
  EXPECT_EQ(std::get<Stored>(read).content_version, 12);
  // The returned document is the stored one plus a "hash" field taken from the Meta, so the plain
  // document would not compare equal.
  Json with_hash = doc;
  with_hash["hash"] = "hash";
  EXPECT_EQ(std::get<Stored>(read).document, with_hash);
  // Another account has no copy of its own.
  EXPECT_TRUE(std::holds_alternative<Unavailable>(read_handout_doc(*store_, "u2", row)));

  // A document without a "blocks" array, or an empty file, is not available.
  ASSERT_TRUE(vault::vault_write_sealed(cipher, paths.first, common::as_bytes(R"({"blocks":{}})")).has_value());
  EXPECT_TRUE(std::holds_alternative<Unavailable>(read_handout_doc(*store_, "u1", row)));
  // This bypasses sealing and leaves a file of zero bytes, which must end as Unavailable and not
  // as an error or a crash.
  test_support::write_raw(paths.first, "");
  EXPECT_TRUE(std::holds_alternative<Unavailable>(read_handout_doc(*store_, "u1", row)));
}

TEST(ContentStoreSlot, OpeningTheSecretStoreBuildsTheContentStore) {
  TempDir dir{"telv-slot"};
  platform::MemoryKeychain keychain;
  const auto content = store::open_slot_content(keychain, dir.path(), "dev.ostrevane.telv.test", {}, make_content_store);
  ASSERT_TRUE(content && content->content);
  EXPECT_EQ(content->content->root(), dir.path() / "bundles");
  // Comparing addresses proves that the content store uses the very secret store the slot holds,
  // not a second one opened over the same directory.
  EXPECT_EQ(&content->content->secrets(), content->secrets.get());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bundles"));  // writers create what they need
  EXPECT_TRUE(content->content->handout_locks().locks.empty());

  // With keychain reads failing the secret store cannot open, and the caller gets a null pointer
  // instead of a slot without content.
  keychain.set_fail_read(true);
  TempDir other{"telv-slot"};
  EXPECT_EQ(store::open_slot_content(keychain, other.path(), "dev.ostrevane.telv.test", {}, make_content_store), nullptr);
}

TEST_F(ContentStoreTest, NewVaultKeyEmptiesTheRootAnExistingOneDoesNot) {
  // No root yet: the first load creates the key and finds nothing to clear.
  EXPECT_FALSE(std::filesystem::exists(root()));
  const common::Key32 first = key();
  test_support::write_raw(root() / "demo" / "v1" / "a.png", "x");
  // A dot file is planted beside the exam directory so that the last check also covers entries
  // outside any exam.
  test_support::write_raw(root() / ".versions_in_use", "y");

  EXPECT_TRUE(key() == first);
  EXPECT_TRUE(std::filesystem::exists(root() / "demo" / "v1" / "a.png"));

  // The secret store lost its files: the next load makes a new key and clears the root.
  std::filesystem::remove_all(secrets_->dir());
  // The old secrets_ object outlives its deleted directory, so both stores are rebuilt over the
  // same keychain and temporary directory before the key is asked for again.
  reopen_secrets();
  const common::Key32 second = key();
  EXPECT_FALSE(second == first);
  EXPECT_TRUE(std::filesystem::exists(root()));
  // Emptied means everything below the root, the dot file included, while the root directory
  // itself exists afterwards.
  EXPECT_TRUE(std::filesystem::is_empty(root()));
}

}  // namespace
}  // namespace telv::content::test
