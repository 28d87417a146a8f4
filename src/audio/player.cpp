#include "audio/player.h"

#include "common/saturating.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace telv::audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto busy_wait = 10ms;   // while a stream plays: the ring is topped up this often
constexpr auto idle_wait = 500ms;
constexpr auto publish_every = 100ms;

// The longest lead before the end (30 s) that still counts as hearing an episode to its end.
constexpr std::int64_t natural_end_lead = 1440000;

void drop_stream(PlayerState& s) { s.stream.reset(); }

// Starts a stream from the stored position; a failure is kept as the player's error.
void start_from_position(PlayerState& s) {
  if (auto started = player_start(s); !started) s.error = started.error();
}

void apply(PlayerState& s, command::Load& c) {
  drop_stream(s);
  s.episode = std::move(c.episode);
  s.load = s.episode ? c.load : 0;
  s.seeks = 0;
  s.rate = player_rate_rule(c.rate);
  s.position = s.start_position = player_ms_to_samples(c.position_ms, player_length(s));
  s.ended = EndState::not_ended;
  s.error.reset();
}

void apply(PlayerState& s, command::Resume&) {
  if (!s.episode || s.stream) return;
  if (s.position >= player_length(s)) s.position = s.start_position = 0;
  s.ended = EndState::not_ended;
  s.error.reset();
  start_from_position(s);
}

void apply(PlayerState& s, command::Pause&) {
  if (s.stream) player_stop_stream(s);
}

void apply(PlayerState& s, command::Seek& c) {
  const bool was_playing = s.stream != nullptr;
  drop_stream(s);
  if (s.episode) ++s.seeks;
  s.position = s.start_position = player_ms_to_samples(c.position_ms, player_length(s));
  s.ended = EndState::not_ended;
  if (was_playing) start_from_position(s);
}

void apply(PlayerState& s, command::SetRate& c) {
  s.rate = player_rate_rule(c.rate);
  if (s.stream) pipeline_set_rate(*s.stream->pipeline, s.rate);
}

void apply(PlayerState& s, command::Unload&) {
  drop_stream(s);
  s.episode.reset();
  s.load = 0;
  s.seeks = 0;
  s.position = 0;
  s.ended = EndState::not_ended;
  s.error.reset();
}

void apply(PlayerState& s, command::StreamError& c) {
  using K = platform::StreamErrorKind;
  if (!s.stream) return;
  switch (c.kind) {
    case K::device_busy:
    case K::realtime_refused:
    case K::xrun:
      return;
    case K::stream_invalidated:
      // The device is still there in another shape: a new stream on it from where the sound
      // stopped, keeping whatever error and end state there were.
      player_stop_stream(s);
      start_from_position(s);
      return;
    default:
      player_stop_stream(s);
      s.error = PlayerError::device_lost;
      return;
  }
}

void apply(PlayerState&, command::Shutdown&) {}

// Step 4 of a pass: top the ring up, and see whether the episode has played to its end.
void fill_and_check_end(PlayerState& s, PlayerStatusSink& sink) {
  if (!s.stream) return;
  PlaybackPipeline& p = *s.stream->pipeline;
  pipeline_fill(p);
  const bool heard_all = p.finished && p.pending_empty() && p.rendered_frames->load(std::memory_order_acquire) >= p.pushed_frames;
  if (!heard_all) return;
  drop_stream(s);
  const std::int64_t length = player_length(s);
  s.position = length;
  s.ended = s.start_position <= length - std::min(length / 2, natural_end_lead) ? EndState::ended_naturally
                                                                                  : EndState::ended_early;
  player_publish_status(s, sink);
}

}  // namespace

PlayerHandle& PlayerHandle::operator=(PlayerHandle&& other) noexcept {
  if (this != &other) {
    shut_down();
    sender_ = std::move(other.sender_);
    status_ = std::move(other.status_);
    other.sender_ = PlayerCommandSender();
  }
  return *this;
}

void PlayerHandle::shut_down() {
  if (sender_) (void)sender_.send(command::Shutdown{});
  sender_ = PlayerCommandSender();
}

std::int64_t player_length(const PlayerState& state) { return state.episode ? state.episode->length() : 0; }

std::int64_t player_ms_to_samples(std::int64_t ms, std::int64_t length) {
  return std::min(common::sat_mul(std::max<std::int64_t>(ms, 0), 48000 / 1000), length);
}

float player_rate_rule(float rate) {
  if (!std::isfinite(rate)) return 1.0f;
  return std::clamp(rate, 0.75f, 2.0f);
}

void player_stop_stream(PlayerState& state) {
  if (!state.stream) return;
  state.position = std::min(opus_source_position(*state.stream->pipeline), player_length(state));
  drop_stream(state);
}

void player_publish_status(const PlayerState& state, PlayerStatusSink& sink) {
  PlayerStatus st;
  if (state.episode) {
    const std::int64_t length = player_length(state);
    const std::int64_t position = state.stream ? opus_source_position(*state.stream->pipeline) : state.position;
    // Samples to milliseconds: x 1000 / 48000 is exactly a division by 48.
    st.position_ms = position < 0 ? 0 : static_cast<std::uint64_t>(std::min(position, length) / 48);
    st.duration_ms = static_cast<std::uint64_t>(length / 48);
  }
  st.loaded = state.episode != nullptr;
  st.playing = state.stream != nullptr;
  st.ended = state.ended != EndState::not_ended;
  st.natural_end = state.ended == EndState::ended_naturally;
  st.rate = state.rate;
  st.error = state.error;
  st.load = state.load;
  st.seeks = state.seeks;
  sink.last_published = Clock::now();
  {
    std::lock_guard l(sink.shared->mu);
    sink.shared->status = st;
  }
  if (sink.callback) sink.callback(st);
}

void player_command_loop(PlayerCommandReceiver receiver, PlayerState state, PlayerStatusSink sink) {
  bool streamed = false;  // whether a stream existed at the end of the previous pass
  PlayerCommand cmd;
  for (;;) {
    // 1-3. One command, applied and published; a time-out goes straight to the fill.
    if (receiver.receive_for(streamed ? busy_wait : idle_wait, cmd)) {
      if (std::holds_alternative<command::Shutdown>(cmd)) break;
      std::visit([&state](auto& c) { apply(state, c); }, cmd);
      // Nothing of the command outlives its pass (a replaced episode is released here).
      cmd = command::Resume{};
      player_publish_status(state, sink);
    }
    // 4.
    fill_and_check_end(state, sink);
    // 5. While playing, the position moves: published at most every 100 ms.
    if (state.stream && Clock::now() - sink.last_published >= publish_every) player_publish_status(state, sink);
    streamed = state.stream != nullptr;
  }
  // No last status: whoever shut the player down is no longer listening. The stream stops first.
  drop_stream(state);
}

PlayerHandle player_spawn(PlayerStatusCallback on_status, std::shared_ptr<platform::AudioOutput> output) {
  auto [sender, receiver] = channel_new<PlayerCommand>();
  auto shared = std::make_shared<SharedPlayerStatus>();
  PlayerState state;
  state.sender = sender;
  state.output = std::move(output);
  PlayerStatusSink sink{shared, std::move(on_status), {}};
  std::thread thread([receiver = std::move(receiver), state = std::move(state), sink = std::move(sink)]() mutable {
    player_command_loop(std::move(receiver), std::move(state), std::move(sink));
  });
  // Named before the handle is returned, so that the name is there as soon as the player is.
  pthread_setname_np(thread.native_handle(), "telv-audio");
  thread.detach();
  return PlayerHandle(std::move(sender), std::move(shared));
}

void player_load(const PlayerHandle& h, std::shared_ptr<const Episode> episode, float rate, std::int64_t position_ms,
                 std::uint64_t load) {
  (void)h.sender().send(command::Load{std::move(episode), rate, position_ms, load});
}
void player_resume(const PlayerHandle& h) { (void)h.sender().send(command::Resume{}); }
void player_pause(const PlayerHandle& h) { (void)h.sender().send(command::Pause{}); }
void player_seek(const PlayerHandle& h, std::int64_t position_ms) { (void)h.sender().send(command::Seek{position_ms}); }
void player_set_rate(const PlayerHandle& h, float rate) { (void)h.sender().send(command::SetRate{rate}); }
void player_unload(const PlayerHandle& h) { (void)h.sender().send(command::Unload{}); }

PlayerStatus player_status(const PlayerHandle& h) {
  std::lock_guard l(h.shared_status()->mu);
  return h.shared_status()->status;
}

}  // namespace telv::audio
