/*
 * Matches player statuses to the loaded narration and turns them into the object the page
 * receives. A status enters through the callback of forward_player_status, waits in the queue in
 * the order published, and leaves with all others waiting in one take_all. narration_of_status
 * then compares load numbers, so that a status from another load does not pick up this narration's
 * handout or cues. One mutex guards the queue's items, its drain flag and its wake function.
 */
#include "audio/narration_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace telv::audio {

std::optional<std::string> narration_block_at(const std::vector<NarrationCue>& cues, std::int64_t position_ms) {
  // Finds the first cue that starts after the position, so the cue just before it is the one being
  // narrated. With cues at 0, 4000 and 4000 ms, position 3999 gives the first and 4000 gives the
  // third. The list must be sorted by time for the search to hold.
  const auto started = std::upper_bound(cues.begin(), cues.end(), position_ms,
                                        [](std::int64_t pos, const NarrationCue& c) { return pos < c.ms; });
  if (started == cues.begin()) return std::nullopt;
  return std::prev(started)->block;
}

const CurrentNarration* narration_of_status(const PlayerStatus& status, const std::optional<CurrentNarration>& current) {
  return current && current->load == status.load ? &*current : nullptr;
}
CurrentNarration* narration_of_status(const PlayerStatus& status, std::optional<CurrentNarration>& current) {
  return current && current->load == status.load ? &*current : nullptr;
}

nlohmann::ordered_json audio_status_json(const PlayerStatus& status, const CurrentNarration* current) {
  nlohmann::ordered_json s;
  s["handoutId"] = current ? nlohmann::ordered_json(current->handout_id) : nlohmann::ordered_json(nullptr);
  s["loaded"] = status.loaded;
  s["playing"] = status.playing;
  s["positionMs"] = status.position_ms;
  s["durationMs"] = status.duration_ms;
  const double rate = static_cast<double>(status.rate);
  // JSON has no number for NaN or infinity, so such a rate goes out as null.
  s["rate"] = std::isfinite(rate) ? nlohmann::ordered_json(rate) : nlohmann::ordered_json(nullptr);
  s["ended"] = status.ended;
  s["naturalEnd"] = status.natural_end;
  s["error"] = status.error ? nlohmann::ordered_json(std::string(to_code(*status.error))) : nlohmann::ordered_json(nullptr);
  std::optional<std::string> block;
  if (current) {
    // Positions beyond the signed range lie after every cue.
    const auto pos = static_cast<std::int64_t>(
        std::min<std::uint64_t>(status.position_ms, static_cast<std::uint64_t>(INT64_MAX)));
    block = narration_block_at(current->cues, pos);
  }
  s["block"] = block ? nlohmann::ordered_json(*block) : nlohmann::ordered_json(nullptr);
  return s;
}

std::string audio_rate_setting_text(float rate) {
  // The finite test comes first because clamping NaN would give NaN back. Infinity therefore
  // becomes 1.0 and not 2.0, while 0.5 is stored as "0.75".
  const float stored = std::isfinite(rate) ? std::clamp(rate, 0.75f, 2.0f) : 1.0f;
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), stored, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

void NarrationStatusQueue::set_on_push(std::function<void()> on_push) {
  std::lock_guard l(mu_);
  on_push_ = std::move(on_push);
}

void NarrationStatusQueue::push(const PlayerStatus& status) {
  std::function<void()> wake;
  {
    std::lock_guard l(mu_);
    items_.push_back(status);
    // Copied under the lock and called after it is released, so the wake function may call back
    // into the queue without deadlock, and a concurrent set_on_push cannot replace it in mid-call.
    wake = on_push_;
  }
  if (wake) wake();
}

std::deque<PlayerStatus> NarrationStatusQueue::take_all() {
  std::lock_guard l(mu_);
  std::deque<PlayerStatus> out;
  out.swap(items_);
  return out;
}

bool NarrationStatusQueue::try_claim_drain() {
  std::lock_guard l(mu_);
  if (draining_) return false;
  draining_ = true;
  return true;
}

bool NarrationStatusQueue::release_drain() {
  std::lock_guard l(mu_);
  // The test and the clearing of the flag share one lock. A status pushed earlier is seen here and
  // the caller keeps its claim; one pushed later finds the flag clear, so its wake can claim a new
  // drain.
  if (!items_.empty()) return true;
  draining_ = false;
  return false;
}

PlayerStatusCallback forward_player_status(std::shared_ptr<NarrationStatusQueue> queue) {
  return [queue = std::move(queue)](const PlayerStatus& status) { queue->push(status); };
}

}  // namespace telv::audio
