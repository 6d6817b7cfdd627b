/*
 * Zeroes a caller's record, then sets the fields whose starting value is not zero.
 */
#include "color/cmm_link_state.h"

#include <cstring>

void cmmLinkStateInit(cmmHandle* ctx, int32_t count, cmmLinkState* state) noexcept {
  if (!state) return;
  std::memset(state, 0, sizeof *state);
  state->profileCount = count;
  state->intent = -1;
  cmmHandleInit(ctx, &state->pipeline, 0);
}
