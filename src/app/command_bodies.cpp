// Every command's body, set up in this one place.
#include "account/account_commands.h"
#include "account/account_status.h"
#include "app/narration.h"
#include "app/narration_load.h"
#include "app/online_seams.h"
#include "online/tutor_attachment.h"
#include "app/account_hooks.h"
#include "app/app_handle.h"
#include "app/content_hooks.h"
#include "app/dispatcher.h"
#include "app/sync_hooks.h"
#include "app/startup.h"
#include "app/updates.h"
#include "app/window_theme.h"
#include "content/bundle_download.h"
#include "content/exam_catalogue.h"
#include "localapi/app_call.h"
#include "localapi/content_port.h"
#include "localapi/neighbour_ports.h"
#include "localapi/online_jobs.h"
#include "localapi/slot_router_env.h"
#include "localapi/sync_port.h"
#include "sync/sync_commands.h"
#include "sync/sync_lock.h"

#include <cstdio>
#include <stdexcept>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;

// Wraps a value that is already known as an awaitable, for commands that sit in the async table
// but have nothing to wait for. The value is a parameter, so it lives in the coroutine's frame
// until it is returned.
asio::awaitable<json> resolve(json value) { co_return value; }

// The Slot's handles for the exam commands; all empty while the secret store is closed.
content::ExamCommandDeps exam_command_deps(App& app) {
  // The runtime and the emitter are set whether or not the store is open; the three handles below
  // come from one reading of the Slot, so they belong together.
  content::ExamCommandDeps deps;
  deps.runtime = &app.runtime;
  deps.emit = content_event_emitter(app);
  if (const auto slot = app.slot->get()) {
    deps.account = slot->account;
    deps.store_cache = slot->store_cache;
    deps.content = slot->content;
  }
  return deps;
}

}  // namespace

// Bodies under `async` return an awaitable, those under `immediate` return the reply itself. None
// of the registered lambdas captures anything: each gets the App as a parameter. That lets the
// table be built while the App is still being constructed, and a body that is a coroutine keeps
// its arguments in its own frame rather than in a lambda object that may be gone.
CommandBodies default_command_bodies() {
  CommandBodies b;
  auto& async = b.async;
  auto& now = b.immediate;

  // Local API: the reply text of the router, {"status":N,"body":...}.
  async["app_call"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    // The deletion of the account ends its session with the same services as sign-out.
    const account::AccountNeighbours an = account_neighbours(app);
    // The ports made here and below are locals of this coroutine, so they stay alive across the
    // wait for app_call and are destroyed only when the body ends.
    localapi::NeighbourPorts neighbours(
        localapi::Neighbours{an.stop_narration, an.flush_listening_time, an.forget_account_store,
                             [&app] { sync::spawn_try_sync_pass(app_sync(app)); },
                             [&app](std::string_view user_id) { set_active_handout(app, user_id); }});
    // Read once and shared by the sync, content and online ports, so that all three work on the
    // same store content even if the Slot is refilled during the call.
    const auto slot_content = app.slot->get();
    localapi::SlotSyncPort sync_port(
        slot_content, an.forget_account_store,
        localapi::SyncStarters{[&app] { sync::spawn_try_sync_pass(app_sync(app)); },
                               [&app] { sync::spawn_background_sync_pass(app_sync(app)); },
                               [&app] { return sync::background_sync_pass(app_sync(app)); }});
    localapi::SlotContentPort content_port(slot_content);
    localapi::OnlineJobs online_jobs(slot_content, localapi::OnlineJobsSeams{[&app] { spawn_online_sync_pass(app); },
                                                                             online_sync_pass_waiting(app)});
    const localapi::RoutePorts ports = localapi::default_ports(
        {.online = online_jobs, .content = content_port, .sync = sync_port, .narration = neighbours});
    const localapi::AppCallDeps deps{app.runtime, ports, [&app](std::shared_ptr<const store::SlotContent> content) {
                                       return std::make_unique<localapi::SlotRouterEnv>(std::move(content), app.runtime);
                                     }};
    const std::string path = args.text("path");
    const auto& body = args.value("body");
    // `path` and `body` are needed again after the wait, for the theme calls, so they are not
    // moved into the call.
    auto pending = localapi::app_call(*app.slot, path, body, deps);
    auto text = co_await std::move(pending);
    // A reply always writes; a failure here is the JSON writer's and ends the command as a fault.
    if (!text) throw std::runtime_error(text.error());
    // Both theme calls read the reply text and so must come before it is moved into the result.
    remember_window_theme(app.data_dir, path, *text);
    remember_written_theme(app.data_dir, path, body, *text);
    // The reply is one JSON string that contains the router's text, not an object: the page has to
    // parse it a second time to reach status and body.
    co_return json(std::move(*text));
  };

  // Account commands: each reads the Slot's account core (none while the store is closed, when
  // they answer "keychain_unavailable") and answers the status; none of them emits it.
  async["account_status"] = [](App& app, CommandArgs) { return account::command_account_status(slot_account(app)); };
  async["account_sign_in"] = [](App& app, CommandArgs args) {
    return account::command_account_sign_in(slot_account(app), args.text("provider"));
  };
  async["account_reauth"] = [](App& app, CommandArgs args) {
    return account::command_account_reauth(slot_account(app), args.text("provider"));
  };
  async["account_cancel_sign_in"] = [](App& app, CommandArgs) {
    return account::command_account_cancel_sign_in(slot_account(app));
  };
  async["account_retry"] = [](App& app, CommandArgs) -> asio::awaitable<json> {
    // `n` is kept in this frame until the awaited command has ended, which is why this body is a
    // coroutine and does not simply return the command's awaitable as its siblings do.
    const account::AccountNeighbours n = account_neighbours(app);
    co_return co_await account::command_account_retry(slot_account(app), n);
  };
  async["account_sign_out"] = [](App& app, CommandArgs) -> asio::awaitable<json> {
    const account::AccountNeighbours n = account_neighbours(app);
    // The theme is forgotten after the sign-out has come back, whatever status it answers; a
    // sign-out that throws leaves the remembered theme in place.
    auto status = co_await account::command_account_sign_out(slot_account(app), n);
    // The next start shows the sign-in screens, which are dark whatever the last user chose.
    forget_window_theme(app.data_dir);
    co_return status;
  };
  async["keychain_retry"] = [](App& app, CommandArgs) -> asio::awaitable<json> {
    // With the store already open there is nothing to retry, so narration is left alone and the
    // current status is the answer.
    if (app.slot->get()) co_return co_await account::command_account_status(slot_account(app));
    // This happens before the outcome is known, so narration is also stopped for a retry that
    // fails or that finds the store opened by another call.
    co_await stop_narration(app);
    co_await flush_listening_time(app);
    // One opening at a time: two openings of the same secrets directory race on its files (on a
    // first run both would create a master key). A retry that waited finds the Slot filled.
    enum class Outcome { already_open, opened, failed };
    // Both the wait for the mutex and the opening itself can block, so they run on a blocking
    // thread and this coroutine only awaits the outcome.
    const Outcome outcome = co_await app.runtime.spawn_blocking([&app] {
      std::lock_guard l(app.secret_store_opening);
      // The test at the top was made without the mutex, so it has to be made again here. If two
      // retries both passed that test, the first opens the store and returns `opened`, and the
      // second then returns `already_open`.
      if (app.slot->get()) return Outcome::already_open;
      return store::slot_retry_open(*app.slot, [&app] { return open_secret_store(app); }) ? Outcome::opened
                                                                                         : Outcome::failed;
    });
    // A failed opening is answered with an ordinary account status, not thrown as an error, so the
    // page handles it like any other status.
    if (outcome == Outcome::failed) co_return account::account_status_json(account::account_keychain_unavailable_status());
    if (outcome == Outcome::already_open) co_return co_await account::command_account_status(slot_account(app));
    // Only the call that did the opening gets this far, so the work after unlocking is not
    // repeated by a retry that merely waited.
    co_return co_await after_unlock(app, std::nullopt);
  };

  // Sync.
  async["sync_now"] = [](App& app, CommandArgs) { return sync::command_sync_now(app_sync(app)); };
  async["sync_status"] = [](App& app, CommandArgs) { return resolve(sync::command_sync_status(app_sync(app))); };
  async["first_sync"] = [](App& app, CommandArgs) { return sync::command_first_sync(app_sync(app)); };
  async["first_sync_cancel"] = [](App& app, CommandArgs) { return resolve(sync::command_first_sync_cancel(app_sync(app))); };

  // Exam content.
  async["exams_list"] = [](App& app, CommandArgs) -> asio::awaitable<json> {
    auto listing = content::command_exams_list(exam_command_deps(app));
    auto reply = co_await std::move(listing);
    // The error half of the result leaves the body as a CommandRejected exception; the lines after
    // it can then take the value for granted.
    if (!reply) throw CommandRejected(reply.error());
    co_return std::move(*reply);
  };
  async["exam_download"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    auto downloading = content::command_exam_download(exam_command_deps(app), args.text("code"));
    auto reply = co_await std::move(downloading);
    if (!reply) throw CommandRejected(reply.error());
    co_return std::move(*reply);
  };

  // Narration.
  async["audio_load"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    co_return co_await audio_load(app, args.text("handoutId"), args.text("title"), args.channel("progress"));
  };
  async["audio_stop"] = [](App& app, CommandArgs) -> asio::awaitable<json> {
    co_await stop_narration(app);
    co_return json(nullptr);
  };
  async["audio_rate"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    co_await set_audio_rate(app, args.number("rate"));
    co_return json(nullptr);
  };
  // The play, pause, seek and event commands act at once and never wait, so they sit in the
  // immediate table and answer null.
  now["audio_play"] = [](App& app, const CommandArgs&) {
    audio::player_resume(app.narration->player);
    return json(nullptr);
  };
  now["audio_pause"] = [](App& app, const CommandArgs&) {
    audio::player_pause(app.narration->player);
    return json(nullptr);
  };
  now["audio_seek"] = [](App& app, const CommandArgs& args) {
    audio::player_seek(app.narration->player, args.whole("ms"));
    return json(nullptr);
  };
  now["audio_events"] = [](App& app, const CommandArgs& args) {
    register_audio_events(app, args.channel("events"));
    return json(nullptr);
  };

  // Online features.
  async["tutor_turn"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    // The handle is held until the turn has ended. While the store is closed it is empty, and the
    // turn is started with a null account.
    const auto slot = app.slot->get();
    auto turn = online::tutor_turn(slot ? slot->account : nullptr, args.value("body"),
                                   channel_sink(args.channel("events")), tutor_turn_seams(app));
    co_return co_await std::move(turn);
  };
  async["tutor_attachment"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    const auto slot = app.slot->get();
    // The bytes and headers are moved out of `args`, which spares a copy of the upload; args.raw
    // must not be read after this line.
    online::AttachmentCall call{args.raw.from_json, std::move(args.raw.bytes), std::move(args.raw.headers)};
    auto uploading = online::tutor_attachment(slot ? slot->account : nullptr, std::move(call));
    online::OnlineReply reply = co_await std::move(uploading);
    // Status and body travel side by side in a normal reply, so the page has to look at the status
    // itself.
    co_return json{{"status", reply.status}, {"body", std::move(reply.body)}};
  };
  async["duel_events"] = [](App& app, CommandArgs args) -> asio::awaitable<json> {
    const auto slot = app.slot->get();
    auto feed = online::duel_events(slot ? slot->account : nullptr, args.value("body"),
                                    channel_sink(args.channel("events")), duel_feed_seams(app));
    co_return co_await std::move(feed);
  };
  now["tutor_cancel"] = [](App& app, const CommandArgs&) {
    // The abort is taken out under the mutex but called after it is released, so that whatever the
    // abort runs can lock `turns->mu` itself. Swapping with an empty optional also clears the
    // stored task, so a second cancel finds nothing and just answers null.
    std::optional<TaskAbort> task;
    {
      std::lock_guard l(app.turns->mu);
      task.swap(app.turns->task);
    }
    if (task && *task) (*task)();
    return json(nullptr);
  };
  now["duel_cancel"] = [](App& app, const CommandArgs& args) {
    TaskAbort task;
    {
      // Only the feed with this token is stopped, and other feeds keep running. A token that is
      // not in the map changes nothing and is answered with null as well.
      std::lock_guard l(app.streams->mu);
      const auto it = app.streams->streams.find(args.text("token"));
      if (it != app.streams->streams.end()) {
        // The abort has to be moved out first, because erasing the entry destroys it.
        task = std::move(it->second.abort);
        app.streams->streams.erase(it);
      }
    }
    // Called outside the lock for the same reason as in tutor_cancel.
    if (task) task();
    return json(nullptr);
  };

  // Self-update.
  async["update_check"] = [](App& app, CommandArgs) { return check_for_update(app); };
  async["update_install"] = [](App& app, CommandArgs args) { return update_install(app, args.channel("progress")); };
  now["update_pending"] = [](App& app, const CommandArgs&) {
    // The lock is held until the reply has been built, so the update cannot be replaced or cleared
    // between the test and the reading.
    std::lock_guard l(app.pending->mu);
    return app.pending->update ? update_info_json(*app.pending->update) : json(nullptr);
  };
  return b;
}

}  // namespace telv::app
