#pragma once
// What the screens of the active exam keep with a reading connection, built while the connection
// is idle after the account opens, so that the first visit costs what the next ones cost.
#include "store/job_channel.h"

namespace telv::localapi {

// The reading connections' idle work: each brings its kept walk of the active exam's groups (since
// the progress reset) up to date, stopping as soon as a job waits and going on at its next idle
// moment, where the job that read it left it; then reads Home's, Study's, History's and the mistakes
// review's figures once, one screen at a time, for what they keep with the connection. Handed to
// every account database as it opens.
store::IdleWork screens_ahead_work();

}  // namespace telv::localapi
