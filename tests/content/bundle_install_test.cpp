/*
 * Builds zip archives in memory, seals them and runs them through install, then checks the
 * progress events, the files on disk and the database. An install verifies and decrypts the
 * bundle, writes the files sealed into the version's directory along with a .complete marker, and
 * then imports the manifest. The stages fail differently: a refused bundle leaves neither a new
 * directory nor new rows, while a failed import rolls back the rows but leaves the finished
 * directory, which the next install of that version reuses. Helpers here relabel or damage the
 * sample archive to reach the different failures.
 */
#include "common/encoding.h"
#include "install_fixture.h"
#include "vault/sealed_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <future>
#include <thread>

namespace telv::content::test {
namespace {

using syncformat::Json;
using testing::SealedBundle;
using testing::ZipEntry;

// The sample's version 1 archive relabelled as `version`, topped up with pictures to `files`
// picture and handout files.
std::vector<ZipEntry> demo_entries_as(std::int64_t version, std::size_t files = 0) {
  auto entries = testing::demo_bundle_entries(1);
  Json manifest = testing::demo_manifest(1);
  manifest["version"] = version;
  // Replaces the first entry, which has to be the manifest; a test below also erases it by
  // position.
  entries.front() = ZipEntry::file("data.json", manifest.dump());
  // The - 1 leaves the manifest out of the count. If the sample already has enough files, nothing
  // is added or removed.
  for (std::size_t n = 0; entries.size() - 1 < files; ++n) {
    entries.push_back(ZipEntry::file(fmt::format("images/extra/x{}.png", n), testing::tiny_png(1, 2, 3), ZipEntry::Method::stored));
  }
  return entries;
}

SealedBundle seal(const std::vector<ZipEntry>& entries) { return testing::seal_bundle(testing::build_zip(entries)); }

std::map<std::string, std::int64_t> mtimes(const std::filesystem::path& dir) {
  std::map<std::string, std::int64_t> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // Nanoseconds, so that a rewrite within the same second still changes the value.
    out[e.path().filename().string()] = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }
  return out;
}

class BundleInstall : public InstallTest {};

TEST_F(BundleInstall, ProgressFilesAndAReinstallThatWritesNothing) {
  const SealedBundle bundle = seal(demo_entries_as(3, 130));
  const std::string cache = query("PRAGMA cache_size");
  auto out = install(request(bundle, 3));
  EXPECT_EQ(query("PRAGMA cache_size"), cache);  // the import's larger cache is given back
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // With 130 files the reports come after files 1, 65 and 129, 64 apart: 1/130 = 0.0076923, 65/130
  // = 0.5, 129/130 = 0.9923. A closing 1 follows.
  EXPECT_EQ(events(), (std::vector<std::string>{"verifying 0", "verifying 1", "extracting 0.0076923077",
                                                "extracting 0.5", "extracting 0.99230766", "extracting 1",
                                                "installing 0.4", "installing 0.55", "installing 0.75",
                                                "installing 0.95", "done 1"}));
  EXPECT_FALSE(out->import.reused);
  EXPECT_EQ(out->import.images, 130U - 12U);  // every file but the twelve handout documents
  EXPECT_EQ(out->installed, (std::map<std::string, std::int64_t>{{"demo", 3}}));

  const auto dir = root() / "demo" / "v3";
  EXPECT_EQ(names_in(root() / "demo"), std::vector<std::string>{"v3"});
  const auto names = names_in(dir);
  // 130 files and the marker. The marker is empty and not sealed, so the loop below starts at 1.
  ASSERT_EQ(names.size(), 131U);
  EXPECT_EQ(names.front(), ".complete");
  EXPECT_EQ(std::filesystem::file_size(dir / ".complete"), 0U);
  const common::AesGcm cipher(store_key());
  for (std::size_t i = 1; i < names.size(); ++i) {
    // The length is given because the header ends in a NUL, which a plain C string would drop.
    EXPECT_EQ(test_support::read_raw(dir / names[i]).substr(0, 7), std::string("TELVV1\0", 7)) << names[i];
  }
  // A picture comes back as it went in.
  auto picture = vault::vault_read_sealed(cipher, dir / testing::demo_ids().picture_name);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(common::as_text(*picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(query("SELECT version, major FROM bundles_imported WHERE exam_code = 'demo'"), "3|1\n");

  // Equal times show that the files were not written again. The import still runs in full, as its
  // four events show, but extraction reports just the closing 1.
  const auto before = mtimes(dir);
  auto again = install(request(bundle, 3));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(again->import.reused);
  EXPECT_EQ(mtimes(dir), before);
  EXPECT_EQ(events(), (std::vector<std::string>{"verifying 0", "verifying 1", "extracting 1", "installing 0.4",
                                                "installing 0.55", "installing 0.75", "installing 0.95", "done 1"}));
}

TEST_F(BundleInstall, FileNamesAndTheImageMap) {
  auto entries = demo_entries_as(2);
  // Files are stored under the last part of their path, so images/a/x.png and images/b/x.png meet
  // in one x.png. The later entry wins on disk, yet both count in images: 27 + 3.
  entries.push_back(ZipEntry::file("images/a/b/pic.png", "one", ZipEntry::Method::stored));
  entries.push_back(ZipEntry::file("images/a/x.png", "first"));
  entries.push_back(ZipEntry::file("images/b/x.png", "second"));
  entries.push_back(ZipEntry::file("handouts/doc/abc.json", "{}"));
  entries.push_back(ZipEntry::file("handouts/x.jso", "{}"));
  entries.push_back(ZipEntry::file("handouts/.hidden.json", "{}"));
  entries.push_back(ZipEntry::file("other/readme.txt", "ignored"));
  ZipEntry dir;
  dir.name = "images/empty/";
  dir.directory = true;
  entries.push_back(dir);
  // A later "data.json" replaces an earlier one: the first names another exam.
  entries.insert(entries.begin(), ZipEntry::file("data.json", R"({"exam_code":"other","version":2})"));
  auto out = install(request(seal(entries), 2));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->import.images, 27U + 3U);  // the sample's 27, pic.png and both x.png

  const auto d = root() / "demo" / "v2";
  for (const char* present : {"pic.png", "x.png", "abc.json"}) EXPECT_TRUE(std::filesystem::exists(d / present)) << present;
  // A wrong extension, a leading dot, another top directory and a directory entry leave no file
  // behind.
  for (const char* absent : {"x.jso", ".hidden.json", "readme.txt", "empty"}) EXPECT_FALSE(std::filesystem::exists(d / absent)) << absent;
  const common::AesGcm cipher(store_key());
  EXPECT_EQ(common::as_text(*vault::vault_read_sealed(cipher, d / "x.png")), "second");
  // References go through the image map: "stem/q2.png" is stored as "q2.png".
  EXPECT_EQ(query("SELECT count(*) FROM questions WHERE stem_image_path LIKE 'demo/v2/q%.png'"), "7\n");

  // A manifest that does not parse fails the install, wherever it is.
  entries.push_back(ZipEntry::file("data.json", "{not json"));
  auto broken = install(request(seal(entries), 2));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, InstallErrorKind::manifest_json);
}

TEST_F(BundleInstall, RefusalsStopTheEventsAndChangeNothing) {
  // An installed version 1 gives the refusals something they could damage: its rows and directory
  // must come out the same.
  ASSERT_TRUE(install(request(testing::demo_sealed_bundle(1), 1)).has_value());
  const std::string baseline = dump();
  // "verifying 1" comes once checksum and decryption have passed, so the event list tells on which
  // side of that point a case failed.
  const std::vector<std::string> verified{"verifying 0", "verifying 1"};
  const std::vector<std::string> checked{"verifying 0"};

  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    std::function<void(InstallRequest&)> change;
    InstallErrorKind kind;
    std::vector<std::string> events;
  };
  auto with = [](std::vector<ZipEntry> base, ZipEntry extra) {
    base.push_back(std::move(extra));
    return base;
  };
  ZipEntry bzip = ZipEntry::file("images/z.png", "zzz", ZipEntry::Method::bzip2);
  ZipEntry locked = ZipEntry::file("images/z.png", "zzz");
  locked.encrypted = true;
  // Dropped entries that, with everything else, fill the 2 GiB exactly; one more byte is refused.
  std::vector<ZipEntry> full = demo_entries_as(8);
  std::uint64_t used = 0;
  for (const auto& e : full) used += e.data.size();
  // Fills up what the real entries leave of the limit. A filler is at most kMaxEntryBytes, or the
  // entry limit would refuse it before the total is reached.
  std::uint64_t left = kMaxBundleBytes - used;
  for (int n = 0; left > 0; ++n) {
    const std::uint64_t size = std::min<std::uint64_t>(left, kMaxEntryBytes);
    full.push_back(ZipEntry::zeros(fmt::format("filler/{}", n), size));
    left -= size;
  }
  std::vector<ZipEntry> without_manifest = demo_entries_as(8);
  without_manifest.erase(without_manifest.begin());
  const Case cases[] = {
      {"upper-case checksum", demo_entries_as(8),
       [](InstallRequest& r) {
         for (auto& c : r.checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // The loop also raised the prefix. Putting it back in lower case leaves the hex digits as
         // the one difference, so the comparison is case-sensitive.
         r.checksum.replace(0, 7, "sha256:");
       },
       InstallErrorKind::checksum, checked},
      {"16-byte nonce", demo_entries_as(8), [](InstallRequest& r) { r.content_nonce = "AAAAAAAAAAAAAAAAAAAAAA=="; },
       InstallErrorKind::decryption, checked},
      {"flipped tag byte", demo_entries_as(8),
       [](InstallRequest& r) {
         // Decoding, changing one bit and encoding again keeps the tag well formed, so it is the
         // authentication that fails.
         auto tag = *common::base64_decode_strict(r.content_tag);
         tag[5] ^= 1;
         r.content_tag = common::base64_encode(tag);
       },
       InstallErrorKind::decryption, checked},
      {"manifest version 7", demo_entries_as(7), {}, InstallErrorKind::manifest_mismatch, verified},
      {"no data.json", without_manifest, {},
       InstallErrorKind::no_manifest, verified},
      {"bzip2 entry", with(demo_entries_as(8), bzip), {}, InstallErrorKind::archive, verified},
      {"encrypted entry", with(demo_entries_as(8), locked), {}, InstallErrorKind::archive, verified},
      {"entry of 256 MiB + 1", with(demo_entries_as(8), ZipEntry::zeros("images/big.png", kMaxEntryBytes + 1)), {},
       InstallErrorKind::entry_too_large, verified},
      {"2 GiB + 1 in all, the last entry dropped", with(full, ZipEntry::file("filler/last", "x")), {},
       InstallErrorKind::bundle_too_large, verified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each request asks for version 8, which the archive relabelled as 7 does not match.
    InstallRequest r = request(seal(c.entries), 8);
    if (c.change) c.change(r);
    auto out = install(std::move(r));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, c.kind) << out.error().message;
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(dump(), baseline);
    EXPECT_EQ(names_in(root() / "demo"), std::vector<std::string>{"v1"});
  }

  auto mismatch = install(request(seal(demo_entries_as(7)), 8));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "expected demo v8, found demo v7");

  for (const std::string code : {"a/b", ".x", ""}) {
    auto out = install(request(testing::demo_sealed_bundle(1), 1, code));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, InstallErrorKind::exam_code);
    EXPECT_TRUE(events().empty()) << code;
  }

  // The exact limits pass.
  ASSERT_TRUE(install(request(seal(with(demo_entries_as(9), ZipEntry::zeros("images/big.png", kMaxEntryBytes))), 9))
                  .has_value());
  EXPECT_EQ(std::filesystem::file_size(root() / "demo" / "v9" / "big.png"), kMaxEntryBytes + vault::vault_overhead);
  auto exact = install(request(seal(full), 8));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
}

}  // namespace
}  // namespace telv::content::test

namespace telv::content::test {
namespace {

class BundleImportThroughInstall : public InstallTest {};

// These bundles pass the file stage, and just the import fails. The first case writes the v5
// directory, and it stays in place for the later ones.
TEST_F(BundleImportThroughInstall, FailedImportRollsBackAndTheNextInstallReusesTheFiles) {
  ASSERT_TRUE(install(request(testing::demo_sealed_bundle(1), 1)).has_value());
  const std::string baseline = dump();
  auto broken = [](auto change) {
    auto entries = demo_entries_as(5);
    Json manifest = testing::demo_manifest(1);
    // The version must match the request, or the install would stop before the import.
    manifest["version"] = 5;
    change(manifest);
    entries.front() = ZipEntry::file("data.json", manifest.dump());
    return seal(entries);
  };
  struct Case {
    std::string what;
    SealedBundle bundle;
  };
  const Case cases[] = {
      {"exam missing", broken([](Json& m) { m.erase("exam"); })},
      {"exam.code", broken([](Json& m) { m["exam"].erase("code"); })},
      {"subjects missing", broken([](Json& m) { m.erase("subjects"); })},
      {"question has no topic", broken([](Json& m) { m["questions"][3].erase("topic_id"); m["questions"][3].erase("subtopic_id"); })},
      {"exams_code clash", broken([](Json& m) { m["exam"]["id"] = "another-exam-id"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = install(request(c.bundle, 5));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, InstallErrorKind::database);
    EXPECT_EQ(dump(), baseline);
    EXPECT_TRUE(std::filesystem::exists(root() / "demo" / "v5" / ".complete"));
    // Events stop where the import failed: the rows were never committed.
    EXPECT_EQ(events().back().rfind("done", 0), std::string::npos);
  }
  auto good = install(request(seal(demo_entries_as(5)), 5));
  ASSERT_TRUE(good.has_value()) << good.error().message;
  // The good archive differs from the one that wrote v5, but the finished directory is taken as it
  // is.
  EXPECT_TRUE(good->import.reused);
  EXPECT_EQ(query("SELECT version FROM bundles_imported"), "5\n");
}

}  // namespace
}  // namespace telv::content::test

namespace telv::content::test {
namespace {

// The archive with the uncompressed size that `name`'s local and central headers declare set to
// `size`, the data left as it is: what a faulty packer or a hostile backend may send.
std::string with_declared_size(std::string zip, std::string_view name, std::uint32_t size) {
  // Zip fields are little-endian: 6000 is 0x1770 and is written as 70 17 00 00.
  const auto put32 = [&zip](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  int patched = 0;
  // Scans for the two header signatures. A local header keeps the uncompressed size at offset 22
  // and the name at 30, a central one at 24 and 46. Comparing the name too skips other entries and
  // makes chance matches in the data unlikely, and the count of 2 confirms that both copies were
  // changed.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, name.size(), name) == 0) {
      put32(at + 22, size);
      ++patched;
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, name.size(), name) == 0) {
      put32(at + 24, size);
      ++patched;
    }
  }
  EXPECT_EQ(patched, 2) << name;
  return zip;
}

// One byte of `name`'s stored data changed, so that its CRC no longer matches.
std::string with_flipped_byte(std::string zip, std::string_view name) {
  const auto at = zip.find(std::string("PK\x03\x04", 4));
  for (std::size_t p = at; p != std::string::npos; p = zip.find(std::string("PK\x03\x04", 4), p + 1)) {
    if (zip.compare(p + 30, name.size(), name) != 0) continue;
    // Both lengths are two bytes, low byte first; the data begins after the 30 fixed bytes, the
    // name and the extra field. images/odd.png has 14 characters, so without an extra field it
    // begins at p + 44, and ^= 1 turns the first 'p' into 'q'.
    const auto name_len = static_cast<unsigned char>(zip[p + 26]) | (static_cast<unsigned char>(zip[p + 27]) << 8);
    const auto extra_len = static_cast<unsigned char>(zip[p + 28]) | (static_cast<unsigned char>(zip[p + 29]) << 8);
    zip[p + 30 + name_len + extra_len] ^= 1;
    return zip;
  }
  ADD_FAILURE() << name;
  return zip;
}

// An entry holds exactly what it declares, and its CRC is checked: data that runs on past the
// declared size is refused (not installed cut short), and so is data that ends early or whose
// CRC is wrong.
TEST_F(BundleInstall, EntryDataMustMatchItsDeclaredSizeAndCrc) {
  const std::string data(5000, 'p');
  // Builds the archive anew for each case, so one case's damage does not reach the next.
  auto entries = [&](ZipEntry::Method m) {
    auto e = demo_entries_as(4);
    e.push_back(ZipEntry::file("images/odd.png", data, m));
    return testing::build_zip(e);
  };
  struct Case {
    std::string what;
    std::string zip;
  } cases[] = {
      {"deflated, 5000 bytes declared as 10", with_declared_size(entries(ZipEntry::Method::deflated), "images/odd.png", 10)},
      {"stored, 5000 bytes declared as 10", with_declared_size(entries(ZipEntry::Method::stored), "images/odd.png", 10)},
      {"deflated, 5000 bytes declared as 6000", with_declared_size(entries(ZipEntry::Method::deflated), "images/odd.png", 6000)},
      {"stored, one byte changed", with_flipped_byte(entries(ZipEntry::Method::stored), "images/odd.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sealing comes after the damage, so checksum and tag are valid and the error can come from
    // the archive alone.
    auto out = install(request(testing::seal_bundle(c.zip), 4));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, InstallErrorKind::archive) << out.error().message;
    EXPECT_FALSE(std::filesystem::exists(root() / "demo" / "v4"));
  }
  // The same archive as written installs.
  auto whole = install(request(testing::seal_bundle(entries(ZipEntry::Method::deflated)), 4));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(std::filesystem::file_size(root() / "demo" / "v4" / "odd.png"), data.size() + vault::vault_overhead);
}

}  // namespace
}  // namespace telv::content::test

namespace telv::content::test {
namespace {

// Checking, decrypting and writing a bundle's files need no database: the account's other jobs
// (every screen read) run meanwhile and wait only for the import.
TEST_F(BundleInstall, TheAccountsOtherJobsRunWhileTheFilesAreWritten) {
  InstallRequest r = request(seal(demo_entries_as(5, 70)), 5);
  std::optional<bool> ran_meanwhile;
  // A copy, because r.emit is replaced on the next line and the new callback still has to call the
  // old one.
  const auto listener = r.emit;
  r.emit = [&, listener](std::string_view event, const nlohmann::ordered_json& payload) {
    listener(event, payload);
    // Asks once, at the first extracting event. The install waits in this callback meanwhile, so
    // an answer proves that it does not hold up the account's database.
    if (payload["phase"] != "extracting" || ran_meanwhile) return;
    // Asked from a thread of its own, so that a worker held by the install only delays it.
    auto answered = std::make_shared<std::promise<void>>();
    // The thread is detached and may outlive this callback after a timeout, so it gets its own
    // copies of the promise pointer and db_.
    std::thread([db = db_, answered] {
      (void)store::db_call_blocking(db, [](store::Connection&) -> common::Result<int, store::StoreError> { return 1; });
      answered->set_value();
    }).detach();
    ran_meanwhile = answered->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  auto out = install(std::move(r));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // Also fails when no extracting event came, since the optional is then empty.
  EXPECT_EQ(ran_meanwhile, true);
}

}  // namespace
}  // namespace telv::content::test
