#pragma once
// The handlers of the exact routes that are more than one job: a job followed by a relay, the
// content port or a second job, or a step before the job (a fresh re-authentication). The route
// table (routes.cpp) hands each its checked request.
#include "localapi/router.h"
#include "localapi/routes.h"

namespace telv::localapi {

using RouteAnswer = asio::awaitable<LocalApiReply>;

RouteAnswer quiz_screen(RouteCall& call, IdRequest req);
RouteAnswer ask_question(RouteCall& call, ReadRequest req);
RouteAnswer handout_screen(RouteCall& call, IdRequest req);
RouteAnswer handout_active(RouteCall& call, NoArgs);
RouteAnswer audio_index(RouteCall& call, NoArgs);
RouteAnswer credits(RouteCall& call, NoArgs);
RouteAnswer quiz_answer(RouteCall& call, ReadRequest req);
RouteAnswer quiz_finish(RouteCall& call, QuizFinishRequest req);
RouteAnswer quiz_abandon(RouteCall& call, IdRequest req);
RouteAnswer settings_write(RouteCall& call, SettingsWriteRequest req);
RouteAnswer library_picture(RouteCall& call, LibraryPictureRequest req);
RouteAnswer tutor_ask(RouteCall& call, ReadRequest req);

// "/api/telv/delete-account", once its body was checked.
RouteAnswer delete_account_route(RouteCall& call);

}  // namespace telv::localapi
