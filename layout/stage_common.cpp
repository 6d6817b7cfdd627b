/*
 * Small helpers without state of their own. Both area functions accept a missing configuration and
 * fall back to the whole media, whereas wrapping a page that has no content tree is an error and
 * throws.
 */
#include "layout/stage_common.h"

#include <utility>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "package/configured_package.h"
#include "package/page.h"
#include "ticket/feature_layout.h"
#include "ticket/ticket.h"

const cfgBase* xpsLayoutConfig(const xpsPage* page) noexcept {
  return page ? xpsPackageConfig(page->package()) : nullptr;
}

ptTicket* xpsLayoutTicketCopy(const ptTicket* source, opcPackage* package) {
  // A source whose clone is null or no ptTicket gives null; there is no fallback to a new ticket,
  // and `package` is not looked at.
  if (source) return dynamic_cast<ptTicket*>(const_cast<ptTicket*>(source)->clone());
  if (!package || !package->cache().factory()) return nullptr;
  return dynamic_cast<ptTicket*>(package->cache().factory()->createNew(ptTicket::kPartType, package));
}

xpsRect_t xpsLayoutImageableArea(const cfgBase* config, float w, float h, uint32_t o, bool turn, bool borderless) {
  if (!config) {
    // The sides are exchanged for orientations 1 and 3 alone: media 816 x 1056 with `turn` set
    // gives {0, 0, 1056, 816} for o = 1 but {0, 0, 816, 1056} for o = 2.
    if (turn && (o == 1 || o == 3)) std::swap(w, h);
    return {0.0f, 0.0f, w, h};
  }
  cfgRectF r;
  config->queryImageableArea(w, h, int32_t(o), r, turn, borderless);
  return {r.left, r.top, r.right, r.bottom};
}

xpsRect_t xpsLayoutGutterArea(const ptBinding& binding, const cfgBase* config, float w, float h, uint32_t o,
                              bool backSide, bool turn, bool borderless) {
  // Without a configuration the gutter is left out altogether.
  if (!config) return xpsLayoutImageableArea(config, w, h, o, turn, borderless);
  const float media[2] = {w, h};
  cfgRectF r;
  binding.applyGutter(*config, media, int32_t(o), r, backSide, turn, borderless);
  return {r.left, r.top, r.right, r.bottom};
}

void xpsLayoutWrap(xpsPage* page, const float (&matrix)[6], const xpsRect_t* clip) {
  if (!page || !page->root() || !page->markup())
    throw cmnException("xpsLayout", "Page has no content tree; uri: %ls", page ? page->name() : u"");
  page->markup()->wrapContents(page->root(), matrix, clip);
}
