// Product settings fixed at build time. Each can be overridden with a compiler definition of the
// same name (for example -DCVR_STORED_SECRET_KEY=\"...\").
#pragma once

// The 16-character key of the account password's older stored form (AES-128). It is used only
// to read values written in that form; new values are protected per user (see stored_secret.h).
#ifndef CVR_STORED_SECRET_KEY
#define CVR_STORED_SECRET_KEY "Cv4rQ8mZt2Lw7NxP"
#endif

namespace cvr {
constexpr const char kStoredSecretKey[] = CVR_STORED_SECRET_KEY;
static_assert(sizeof(kStoredSecretKey) == 17, "the stored-secret key has 16 characters");
}  // namespace cvr

// Where the log sender's problem reports go.
#ifndef CVR_REPORT_RECIPIENT
#define CVR_REPORT_RECIPIENT "cvrc-log@corvane.com"
#endif

namespace cvr {
constexpr const char kReportRecipient[] = CVR_REPORT_RECIPIENT;
}  // namespace cvr

// The 32-character key of the peer-to-peer control channel's cipher (AES-256). The streamer
// holds the same value; a build for a real streamer sets it with -DCVR_CHANNEL_KEY=\"...\".
#ifndef CVR_CHANNEL_KEY
#define CVR_CHANNEL_KEY "k7Rv2QmX9tLp4WzN8cYh3JsF6dGb1VeA"
#endif

namespace cvr {
constexpr const char kChannelKey[] = CVR_CHANNEL_KEY;
static_assert(sizeof(kChannelKey) == 33, "the channel key has 32 characters");
}  // namespace cvr
