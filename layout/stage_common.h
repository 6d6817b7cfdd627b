// What the layout stages share: the configuration of a page's package, tickets derived from a page's own
// ticket, the printable area of a media size, and content wrapped into a transformed Canvas.
#pragma once

#include <cstdint>

#include "package/page_markup.h"

class cfgBase;
class opcPackage;
class ptTicket;
class xpsPage;

// The configuration of the page's package, or null.
const cfgBase* xpsLayoutConfig(const xpsPage* page) noexcept;

// A copy of the page's own ticket, or a new empty ticket of the package when the page has none; null when
// neither can be made. The part cache owns the result.
ptTicket* xpsLayoutTicketCopy(const ptTicket* source, opcPackage* package);

// The configuration's printable area of the media {w, h} (1/96 inch, not turned) in orientation `o`;
// without a configuration the whole media (turned when asked).
xpsRect_t xpsLayoutImageableArea(const cfgBase* config, float w, float h, uint32_t o, bool turn, bool borderless);

// The binding gutter's printable area (ptBinding::applyGutter) for media {w, h} in orientation `o`.
class ptBinding;
xpsRect_t xpsLayoutGutterArea(const ptBinding& binding, const cfgBase* config, float w, float h, uint32_t o,
                              bool backSide, bool turn, bool borderless);

// Wraps all of the page's content into a Canvas with that row-vector matrix {m11, m12, m21, m22, dx, dy},
// clipped to `clip` when given, opacity 1. Throws cmnException when the page has no tree.
void xpsLayoutWrap(xpsPage* page, const float (&matrix)[6], const xpsRect_t* clip);
