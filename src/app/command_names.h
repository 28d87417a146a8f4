#pragma once
// The application's own named commands, in the order of the command table. The dispatcher and
// the access-control list both derive from this one list.
#include <array>
#include <string_view>

namespace telv::app {

inline constexpr std::array<std::string_view, 29> app_command_names{
    "app_call",        "account_status",  "account_sign_in", "account_reauth",   "account_cancel_sign_in",
    "account_retry",   "account_sign_out", "keychain_retry", "first_sync",       "first_sync_cancel",
    "sync_now",        "sync_status",     "exams_list",      "exam_download",    "audio_load",
    "audio_play",      "audio_pause",     "audio_stop",      "audio_seek",       "audio_rate",
    "audio_events",    "tutor_turn",      "tutor_cancel",    "tutor_attachment", "duel_events",
    "duel_cancel",     "update_check",    "update_pending",  "update_install",
};

}  // namespace telv::app
