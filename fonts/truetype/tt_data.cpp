/*
 * Hands out tables as bare pointers and turns failed field reads into pelmTtFail.
 */
#include "fonts/truetype/tt_data.h"

// The view's length is dropped here, so callers must bound their own reads.
const uint8_t* pelmTtTable(pelmContext* ctx, const pelmTtScaler* key, int slot, bool required) {
  return pelmTtTableView(ctx, key, slot, required).data;
}

uint16_t pelmTtField16(const pelmTtView& table, uint32_t at) {
  uint16_t v = 0;
  if (!table.u16(at, &v)) pelmTtFail(pelmTtErrRange);
  return v;
}
