// The steps of the media query that the module output and the debug output share: the request from a
// page and its ticket, the filter's own answer, the answer's checks, and the side state from an answer.
#pragma once

#include <cstdint>

#include "filter/output/out_base.h"
#include "services/api/vyo_module.h"

// The request of the media query; width and height (1/1000 inch) after the orientation swap and before
// any ordering (also set in the request).
void cimOutMediaRequest(const cimOutPage& page, ptTicket* ticket, VyoMediaRequest& request, uint32_t& width,
                        uint32_t& height);
// 24-bit BGR at the requested resolution, short edge first.
void cimOutOwnMediaFormat(const VyoMediaRequest& request, VyoMediaFormat& answer);
// `wideSlots`: the module has the extended colour and texture slots a 16-bit format needs.
bool cimOutMediaValid(const VyoMediaFormat& answer, bool wideSlots);
// Rewrites the whole side state from an accepted answer; the format words of A and B into wordA/wordB.
void cimOutApplyMedia(const cimOutPage& page, const VyoMediaRequest& request, uint32_t width, uint32_t height,
                      bool override, const VyoMediaFormat& answer, cimOutSide& side, uint32_t& wordA,
                      uint32_t& wordB);
