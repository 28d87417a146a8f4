#include "app/narration_load.h"

#include "account/account_core.h"
#include "account/backend_client.h"
#include "app/narration.h"
#include "app/now_playing.h"
#include "audio/episode.h"
#include "audio/narration_files.h"
#include "audio/narration_storage.h"
#include "common/url.h"
#include "common/uuid.h"
#include "content/content_store.h"
#include "content/handout_download.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "study/handouts/exam_choice.h"

#include <cmath>

namespace telv::app {

namespace {

using json = nlohmann::ordered_json;

json load_failure(std::string_view code) { return json{{"ok", false}, {"error", code}}; }

// What steps 10 to 13 came to: the metadata to play, or the code that ends the call.
struct Refreshed {
  std::optional<audio::AudioMeta> meta;
  std::string code;
  // The file's bytes when they were just downloaded, verified and stored: no need to read them back.
  std::optional<common::Bytes> file;
};

Refreshed refused(std::string code) { return Refreshed{std::nullopt, std::move(code), std::nullopt}; }

std::string download_code(audio::NarrationDownloadError e) {
  using E = audio::NarrationDownloadError;
  switch (e) {
    case E::Refused:
    case E::Gone: return "busy";
    case E::Offline: return "offline";
    case E::TooLarge: return "too_large";
    case E::Mismatch: return "failed";
  }
  return "failed";
}

// Asks the backend for the narration, downloads the file unless it is stored, and stores file
// and metadata. At most two requests: the second only after a refused download address.
asio::awaitable<Refreshed> refresh_narration(App& app, const store::SlotContent& slot, const common::Key32& key,
                                             const std::string& exam_code, const std::string& user_id,
                                             const std::string& handout_id, const Channel& progress,
                                             const audio::NarrationDownloadLimits& limits) {
  account::AccountCore& core = *slot.account;
  const std::filesystem::path root = slot.content->root();
  bool retried = false;
  for (;;) {
    auto token = co_await account::account_access_token(core);
    if (!token) {
      const auto kind = token.error().kind;
      co_return refused(kind == account::AccountErrorKind::offline         ? "offline"
                                        : kind == account::AccountErrorKind::session_ended ? "session_ended"
                                                                                           : "error");
    }
    const auto device = co_await account::account_device_id(core);
    std::string path = "/v1/app-handout-audio?id=" + common::form_urlencode(handout_id);
    if (retried) path += "&retry=1";
    const account::ExtraHeaders extra{{"x-telv-platform", "macos"}};
    auto asking = account::api_get_json(core, path, *token, extra, device);
    auto reply = co_await std::move(asking);
    if (!reply) {
      co_return refused(reply.error().kind == account::AccountErrorKind::offline ? "offline" : "error");
    }
    auto outcome = audio::parse_audio_fetch(*reply, handout_id);
    using K = audio::AudioFetchOutcome::Kind;
    switch (outcome.kind) {
      case K::NoAudio: co_return refused("no_audio");
      case K::NotFound: co_return refused("handout_gone");
      case K::Busy: co_return refused("busy");
      case K::Failed: co_return refused(outcome.code);
      case K::Ready: break;
    }
    const audio::AudioFetch& fetch = *outcome.fetch;
    std::optional<common::Bytes> fresh;
    auto checking = audio::audio_file_cached(app.runtime, root, exam_code, fetch.sha256);
    if (!co_await std::move(checking)) {
      audio::NarrationProgress on_piece = [progress](std::uint64_t received, std::uint64_t total) {
        progress.send(json{{"received", received}, {"total", total}});
      };
      auto downloading =
          audio::download_narration(core, fetch.url, fetch.bytes, fetch.sha256, std::move(on_piece), limits);
      auto bytes = co_await std::move(downloading);
      if (!bytes) {
        if (bytes.error() == audio::NarrationDownloadError::Refused && !retried) {
          retried = true;
          continue;
        }
        co_return refused(download_code(bytes.error()));
      }
      auto writing = app.runtime.spawn_blocking([&] {
        return audio::write_audio_file(root, key, exam_code, fetch.sha256, common::ByteView(*bytes));
      });
      if (!co_await std::move(writing)) co_return refused("failed");
      fresh = std::move(*bytes);
    }
    audio::AudioMeta meta;
    meta.sha256 = fetch.sha256;
    meta.duration_ms = fetch.duration_ms;
    meta.cues = fetch.cues;
    meta.source_doc_hash = fetch.source_doc_hash;
    auto recording = app.runtime.spawn_blocking(
        [&] { return audio::write_audio_meta(root, key, exam_code, user_id, handout_id, meta); });
    if (!co_await std::move(recording)) co_return refused("failed");
    co_return Refreshed{std::move(meta), {}, std::move(fresh)};
  }
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character starts at a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::int64_t narration_start_ms(std::optional<std::int64_t> saved_ms, const std::optional<std::string>& last_block,
                                const std::vector<audio::NarrationCue>& cues, std::int64_t duration_ms) {
  std::int64_t start = 0;
  if (saved_ms) {
    start = *saved_ms;
  } else if (last_block) {
    for (const auto& c : cues) {
      if (c.block == *last_block) {
        start = c.ms;
        break;
      }
    }
  }
  return start >= 0 && start < duration_ms - 3000 ? start : 0;
}

asio::awaitable<json> audio_load(App& app, std::string handout_id, std::string title, Channel progress,
                                 audio::NarrationDownloadLimits limits) {
  // 1-3: nothing is touched until the call is known to be about a narration of a signed-in user.
  if (!common::is_uuid_text(handout_id)) co_return load_failure("invalid");
  title = first_chars(title, 200);
  const auto slot = app.slot->get();
  if (!slot || !slot->account || !slot->content || !slot->store_cache) co_return load_failure("keychain_unavailable");
  auto snapshotting = account::account_status_snapshot(*slot->account);
  const account::AccountStatus status = co_await std::move(snapshotting);
  if (!status.user) co_return load_failure("signed_out");
  const std::string user_id = status.user->id;

  // 4. Every load is numbered as it takes the player over; a later number wins the player.
  NarrationState* n = app.narration.get();
  const std::string load_key = user_id + "/" + handout_id;
  std::uint64_t number = 0;
  if (n != nullptr) {
    std::lock_guard l(n->current_mu);
    number = ++n->loads;
    n->latest_load = load_key;
  }
  co_await stop_narration(app);

  // 5-6.
  auto acquiring = store::acquire_account_store(*slot->store_cache, app.runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return load_failure("store_unavailable");
  auto finding = app.runtime.spawn_blocking([db, &handout_id] {
    return store::db_call_blocking(db, [&](store::Connection& c) { return study::handouts_find_document(c, handout_id); });
  });
  const auto found = co_await std::move(finding);
  // A handout found through its subtopic's id is another handout: not this narration's.
  if (!found || !*found || (*found)->id != handout_id) co_return load_failure("handout_gone");
  const std::string exam_code = (*found)->exam_code;
  const std::filesystem::path root = slot->content->root();

  // 7-14 under the handout's narration lock.
  std::optional<common::Bytes> file;
  std::optional<audio::AudioMeta> meta;
  {
    auto locking = content::handout_download_lock(*slot->content, user_id + "/audio/" + handout_id);
    const auto lock = co_await std::move(locking);
    auto held = co_await lock->lock();
    auto keying = app.runtime.spawn_blocking([&] { return content::load_vault_key(*slot->content); });
    const auto key = co_await std::move(keying);
    if (!key) co_return load_failure("keychain_unavailable");
    auto checking = app.runtime.spawn_blocking(
        [&] { return audio::check_cached_audio(root, *key, exam_code, user_id, handout_id); });
    const audio::CachedAudio cached = co_await std::move(checking);
    const bool current_cache = cached.meta && (!cached.index_sha256 || *cached.index_sha256 == cached.meta->sha256);
    if (current_cache) {
      meta = cached.meta;
    } else {
      auto refreshing = refresh_narration(app, *slot, *key, exam_code, user_id, handout_id, progress, limits);
      Refreshed r = co_await std::move(refreshing);
      if (r.meta) {
        meta = std::move(r.meta);
        file = std::move(r.file);
      } else if (r.code != "no_audio" && r.code != "handout_gone" && cached.meta) meta = cached.meta;
      else co_return load_failure(r.code);
    }
    if (!file) {
      auto reading = app.runtime.spawn_blocking(
          [&] { return audio::read_audio_file(root, *key, exam_code, meta->sha256); });
      file = co_await std::move(reading);
      if (!file) co_return load_failure("failed");
    }
  }

  // 15-16.
  auto decoding = app.runtime.spawn_blocking([&] { return audio::decode_episode(common::ByteView(*file)); });
  const auto episode = co_await std::move(decoding);
  if (!episode) co_return load_failure("invalid_audio");
  file.reset();
  std::vector<audio::NarrationCue> cues = audio::parse_narration_cues(meta->cues);

  // 17-18: a state that cannot be read counts as nothing saved.
  auto acquiring_again = store::acquire_account_store(*slot->store_cache, app.runtime, user_id);
  db = co_await std::move(acquiring_again);
  if (!db) co_return load_failure("store_unavailable");
  auto loading_state = app.runtime.spawn_blocking([db, &handout_id] {
    return store::db_call_blocking(db, [&](store::Connection& c) { return audio::load_narration_state_job(c, handout_id); });
  });
  const auto saved = co_await std::move(loading_state);
  const audio::NarrationStateSnapshot state = saved ? *saved : audio::NarrationStateSnapshot{};

  // 19-21.
  // Samples to whole ms: x 1000 / 48000 is a division by 48, which cannot overflow.
  const std::int64_t duration_ms = (*episode)->length() / 48;
  const std::int64_t start_ms = narration_start_ms(state.position_ms, state.last_block_id, cues, duration_ms);
  const float rate = std::isfinite(state.rate) ? std::clamp(state.rate, 0.75f, 2.0f) : 1.0f;

  // 22-25 under the `current` lock, so that the player and `current` always name the same load.
  if (n == nullptr) co_return load_failure("failed");
  {
    std::lock_guard l(n->current_mu);
    // A later load has taken the player over. Of another narration, this one lost it; of the
    // same narration (a second click, a page that asked twice) both succeed: the player is left
    // to a later load that has already filled it, and otherwise filled now, to be filled again
    // should the later load get there.
    const bool overtaken = n->loads.load() != number;
    if (overtaken && n->latest_load != load_key) co_return load_failure("failed");
    const bool filled_by_later = overtaken && n->current && n->current->load > number;
    if (!filled_by_later) {
      n->current = audio::CurrentNarration{user_id, handout_id, cues, std::nullopt, number};
      set_active_handout(app, user_id);
      post_set_now_playing(app, title);
      audio::player_load(n->player, *episode, rate, start_ms, number);
    }
  }

  json reply;
  reply["ok"] = true;
  reply["durationMs"] = duration_ms;
  reply["cues"] = meta->cues;
  reply["startMs"] = start_ms;
  reply["rate"] = static_cast<double>(rate);
  reply["stale"] = false;
  reply["examCode"] = exam_code;
  co_return reply;
}

}  // namespace telv::app
