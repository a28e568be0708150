/*
 * Fills in a run's working defaults; copies of the options share the one rate limiter made here.
 */
#include "app/run_options.h"

#include "patch/rate_limiter.h"
#include "platform/crypto/trusted_keys.h"
#include "platform/process/clock.h"

RunOptions::RunOptions()
    : clock(&SystemClock()),
      trustedKeys(TrustedKeys()),
      rateLimiter(std::make_shared<RateLimiter>()),
      freeSpace(FreeSpaceOf) {}

RunOptions::~RunOptions() = default;
