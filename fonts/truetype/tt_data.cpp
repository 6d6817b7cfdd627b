#include "fonts/truetype/tt_data.h"

const uint8_t* pelmTtReadData(const pelmFont* font, uint32_t offset, uint32_t length) noexcept {
  if (!font->fontData || !pelmTtFits(offset, length, pelmTtState(font)->tableDataEnd)) return nullptr;
  return font->fontData + offset;
}

pelmTtTableRef pelmTtTableLocation(const pelmTtScaler* key, int slot) noexcept {
  if (!key || slot < 0 || slot >= pelmTtSlotCount) return {0, 0};
  return key->tables[slot];
}

const uint8_t* pelmTtTable(pelmContext* ctx, const pelmTtScaler* key, int slot, bool required) {
  return pelmTtTableView(ctx, key, slot, required).data;
}

pelmTtView pelmTtTableView(pelmContext*, const pelmTtScaler* key, int slot, bool required) {
  const pelmTtTableRef t = pelmTtTableLocation(key, slot);
  if (t.length == 0) {
    if (required) pelmTtFail(pelmTtErrMissingTable);
    return {};
  }
  const uint8_t* p = pelmTtReadData(key->font, t.offset, t.length);
  if (!p) pelmTtFail(pelmTtErrRange);
  return {p, t.length};
}

uint16_t pelmTtField16(const pelmTtView& table, uint32_t at) {
  uint16_t v = 0;
  if (!table.u16(at, &v)) pelmTtFail(pelmTtErrRange);
  return v;
}
