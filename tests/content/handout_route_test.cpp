// "local/handout" through `app_call` over a Slot holding the fixture's account core, stores and
// content store, with the demo exam's version 2 installed: the route prepares backend-served
// handouts before the notes job and answers the download's failures.
#include "account_fixture.h"
#include "content/asset_scheme.h"
#include "content/content_paths.h"
#include "content/handout_download.h"
#include "content/stored_handouts.h"
#include "localapi/app_call.h"
#include "localapi/content_port.h"
#include "localapi/scripted_ports.h"
#include "localapi/slot_router_env.h"
#include "store/slot.h"

#include <future>
#include <thread>

namespace telv::content::test {
namespace {

class HandoutRouteTest : public ExamCommandTest {
 protected:
  // Sign-in comes before the install, and wait_for_refresh before the log is cleared, so requests
  // of the background refresh cannot land in a test's own count. A failed install throws, which
  // fails the test before its body runs.
  HandoutRouteTest() {
    sign_in();
    auto installed = download();
    if (!installed) throw std::runtime_error("install failed: " + installed.error());
    wait_for_refresh();
    auto c = std::make_shared<store::SlotContent>();
    c->secrets = secrets_;
    c->store_cache = cache_;
    c->account = core_;
    c->content = content_;
    // The route and the asset scheme both get their content through this slot, so it has to be
    // filled before the first call.
    slot_.replace(c);
    handout_ = testing::demo_manifest(2)["handout_index"][0]["id"].get<std::string>();
    fake_.clear_log();
  }

  // The route's reply, {"status": N, "body": ...}.
  Json call(Json body) {
    // The port and the scripted ports are locals that `ports` points to; run() waits for app_call
    // to finish, so they outlive their use.
    localapi::SlotContentPort port(slot_.get());
    localapi::test_support::ScriptedPorts scripted;
    localapi::RoutePorts ports = localapi::default_ports(scripted.call_ports());
    ports.content = &port;
    // The router environment is built from the content handed to this factory, not from a second
    // look at slot_.
    const localapi::AppCallDeps deps{runtime_, ports, [this](std::shared_ptr<const store::SlotContent> c) {
                                       return std::make_unique<localapi::SlotRouterEnv>(std::move(c), runtime_);
                                     }};
    auto text = run(localapi::app_call(slot_, "local/handout", std::move(body), deps));
    EXPECT_TRUE(text.has_value());
    // A failed call is recorded above, and "null" still gives the parser valid text instead of an
    // exception.
    return Json::parse(text.value_or("null"));
  }
  // The id may also be a subtopic's; the route then finds the handout that belongs to it.
  Json open(const std::string& id) { return call(Json{{"id", id}}); }

  // What the "telv-asset" scheme answers for an address, as the web view would ask for it.
  platform::SchemeResponse asset(const std::string& url) {
    static constexpr std::string_view kOrigin = "telv-asset://localhost/";
    EXPECT_TRUE(url.starts_with(kOrigin)) << url;
    std::optional<platform::SchemeResponse> answer;
    // The answer comes through the callback, so an empty optional means it was never called. The
    // min keeps substr from throwing on an address shorter than the origin, since the EXPECT above
    // does not stop the method.
    run(serve_asset_request(slot_, runtime_, url.substr(std::min(url.size(), kOrigin.size())),
                            [&answer](platform::SchemeResponse r) { answer = std::move(r); }));
    EXPECT_TRUE(answer.has_value()) << url;
    return answer.value_or(platform::SchemeResponse{});
  }

  // Serves both as the key for scripted replies and as the expected target of a logged request.
  std::string doc_target() const { return "/v1/app-handout?id=" + handout_; }
  // Opens the sealed record with the vault key, under this user and exam "demo". It is false
  // without a key as well as without a readable record.
  bool stored() {
    auto key = load_vault_key(*content_);
    return key && read_handout_meta(content_->root(), common::AesGcm(*key), "demo", user_id_, handout_).has_value();
  }

  store::Slot slot_;
  std::string handout_;
};

TEST_F(HandoutRouteTest, AFirstOpenDownloadsTheDocumentAndTheNextSendsNothing) {
  open(handout_);
  ASSERT_EQ(fake_.requests_to("/v1/app-handout").size(), 1u);
  EXPECT_TRUE(stored());
  fake_.clear_log();
  open(handout_);
  // The whole log is checked, not just the document's address, so the picture must come from disk
  // too.
  EXPECT_TRUE(fake_.requests().empty());
}

// The whole road of a handout picture: the reader's address of the figure's picture, downloaded
// and sealed by the open, is what the asset scheme serves; a picture of a handout not yet opened
// is not there.
TEST_F(HandoutRouteTest, TheReadersPictureAddressesServeTheDownloadedPictures) {
  const Json r = open(handout_);
  ASSERT_EQ(r["status"], 200) << r.dump();
  const std::string picture = testing::demo_backend_handout(handout_)->picture_name;
  const Json& images = r["body"]["handout"]["images"];
  // The key is the path the document uses for its picture and the value is the address the reader
  // loads, so begin() below yields the address.
  ASSERT_EQ(images, (Json{{"images/handouts/" + picture, "telv-asset://localhost/demo/" + picture}}));
  const platform::SchemeResponse served = asset(images.begin()->get<std::string>());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "image/png");
  // The "?" keeps a missing sample picture from matching an empty body.
  EXPECT_EQ(served.body, testing::demo_handout_picture(picture).value_or("?"));

  // The second handout of the index is installed with the exam but never opened here, so its
  // picture has not been downloaded.
  const std::string other = testing::demo_manifest(2)["handout_index"][1]["id"].get<std::string>();
  const std::string unopened = testing::demo_backend_handout(other)->picture_name;
  EXPECT_EQ(asset("telv-asset://localhost/demo/" + unopened).status, 404);
  EXPECT_EQ(asset("telv-asset://localhost/demo2/" + picture).status, 404);  // another exam's pictures
}

// The content refresh (after every start, unlock and install) runs the stored-handout upkeep. A
// handout opened meanwhile has its picture arriving under ".vtmp" and named by no record yet; the
// upkeep must leave both be, and the open succeeds.
TEST_F(HandoutRouteTest, TheUpkeepDuringAnOpenLeavesItsPictureBe) {
  const auto h = testing::demo_backend_handout(handout_);
  const std::string bytes = testing::demo_handout_picture(h->picture_name).value();
  testing::ScriptedReply held = reply(200, "", "image/png");
  // The first half is sent, then nothing for three seconds, which keeps the unfinished file on
  // disk long enough for the upkeep to meet it.
  held.pieces = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
  held.piece_gap = std::chrono::seconds(3);
  fake_.script("/storage/v1/object/sign/handouts/" + h->picture_name, held, 1);
  const auto img = handout_image_path(content_->root(), "demo", h->picture_name)->parent_path();
  // The error code makes a directory that does not exist yet read as "nothing arriving" instead of
  // throwing. Text may stand between the picture's name and ".vtmp", so both ends are compared
  // separately.
  const auto arriving = [&] {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(img, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(h->picture_name) && name.ends_with(".vtmp")) return true;
    }
    return false;
  };

  // open() blocks until the reply, so it needs its own thread. The future of std::async waits in
  // its destructor, so a failed ASSERT below cannot leave that thread using destroyed locals.
  auto opening = std::async(std::launch::async, [&] { return open(handout_); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!arriving() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(arriving()) << "the picture's first half arrives";
  run(stored_handouts_upkeep("demo", content_, cache_, core_, user_id_));
  // A zero wait that times out proves the open was still running after the upkeep returned; had it
  // finished first, the test would show nothing about the overlap.
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the upkeep ran while the picture was still arriving";

  const Json r = opening.get();
  EXPECT_EQ(r["status"], 200) << r.dump();
  EXPECT_TRUE(stored());
  const Json images = r["body"]["handout"]["images"];
  ASSERT_FALSE(images.empty()) << r.dump();
  // Equality with the full bytes shows that both halves ended up in one file.
  EXPECT_EQ(asset(images.begin()->get<std::string>()).body, bytes);
}

TEST_F(HandoutRouteTest, OpeningBySubtopicDownloadsItsHandout) {
  const std::string subtopic = testing::demo_manifest(2)["handout_index"][0]["subtopic_id"].get<std::string>();
  open(subtopic);
  ASSERT_EQ(fake_.requests_to("/v1/app-handout").size(), 1u);
  // The backend is asked for the handout's own id; the subtopic's id is resolved before the
  // request.
  EXPECT_EQ(fake_.requests_to("/v1/app-handout")[0].target, doc_target());
}

TEST_F(HandoutRouteTest, DownloadFailuresAsReplies) {
  Json wrong_id = testing::demo_backend_handout(handout_)->reply;
  wrong_id["id"] = "x";
  Json fraction = testing::demo_backend_handout(handout_)->reply;
  fraction["contentVersion"] = 1.5;
  // A refusal, a reply for another id and a version that is no integer all become the same 502,
  // while 503 and "handout_gone" keep meanings of their own.
  struct Case {
    testing::ScriptedReply answer;
    int status;
    std::string error;
  } cases[] = {
      {reply(403, R"({"error":"forbidden"})"), 502, "handout_unavailable"},
      {reply(200, wrong_id.dump()), 502, "handout_unavailable"},
      {reply(200, fraction.dump()), 502, "handout_unavailable"},
      {reply(503, "{}"), 503, "busy"},
      {reply(404, R"({"error":"handout_gone"})"), 404, "not_found"},
  };
  for (const auto& c : cases) {
    // The script covers one request. A failed open stores nothing, so the next round downloads
    // again and meets its own answer.
    fake_.script(doc_target(), c.answer, 1);
    const Json r = open(handout_);
    EXPECT_EQ(r["status"], c.status) << c.error;
    EXPECT_EQ(r["body"], (Json{{"error", c.error}})) << r.dump();
  }
  EXPECT_FALSE(stored());
}

TEST_F(HandoutRouteTest, AnOutdatedStoredCopyAbsorbsFailuresButNotGone) {
  ASSERT_NE(open(handout_)["status"], 503);
  ASSERT_TRUE(stored());
  // Make the copy older than the installed bundle, so that opening fetches again.
  auto key = load_vault_key(*content_);
  ASSERT_TRUE(key.has_value());
  const auto h = testing::demo_backend_handout(handout_);
  // Version 1 is below the installed 2. The document and picture name are those of the real reply,
  // so the copy stays usable when the fetch fails.
  ASSERT_TRUE(handout_store_write_doc(content_->root(), "demo", user_id_, handout_, Meta{1, "old", {h->picture_name}, {}},
                                      h->reply["doc"], *key));
  fake_.clear_log();
  fake_.script(doc_target(), reply(403, R"({"error":"forbidden"})"), 1);
  // The same 403 gives 502 when nothing is stored; here the old copy is shown, and the count below
  // proves that a fetch was tried.
  EXPECT_NE(open(handout_)["status"], 502);
  EXPECT_EQ(fake_.requests_to("/v1/app-handout").size(), 1u);
  // The copy is still outdated after the refused fetch, so this open asks again. "Gone" wins over
  // the stored copy.
  fake_.script(doc_target(), reply(404, R"({"error":"handout_gone"})"), 1);
  const Json gone = open(handout_);
  EXPECT_EQ(gone["status"], 404);
  EXPECT_EQ(gone["body"], (Json{{"error", "not_found"}}));
}

TEST_F(HandoutRouteTest, OfflineNeedsAStoredCopy) {
  ASSERT_NE(open(handout_)["status"], 503);
  const std::string other = testing::demo_manifest(2)["handout_index"][1]["id"].get<std::string>();
  fake_.stop();
  const Json r = open(other);
  EXPECT_EQ(r["status"], 503);
  // "busy" is a 503 as well, so the body is what tells a missing connection from an overloaded
  // backend.
  EXPECT_EQ(r["body"], (Json{{"error", "offline"}}));
  EXPECT_NE(open(handout_)["status"], 503);
}

TEST_F(HandoutRouteTest, TheIdMustBeAShortText) {
  // Empty, not a text, missing, and 65 letters long: the check comes before any lookup or
  // download, as the empty log below shows.
  for (const Json& body : {Json{{"id", ""}}, Json{{"id", 5}}, Json::object(), Json{{"id", std::string(65, 'a')}}}) {
    const Json r = call(body);
    EXPECT_EQ(r["status"], 400) << body.dump();
    EXPECT_EQ(r["body"], (Json{{"error", "invalid_field"}, {"reason", "id"}})) << body.dump();
  }
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace telv::content::test
