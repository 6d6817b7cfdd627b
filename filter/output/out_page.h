// What the output object reads of a page part, gathered for its operations.
#pragma once

#include "filter/output/out_base.h"

class ptTicket;
class xpsPage;

// Media size (not turned), orientation and imageable area under the ticket, the page's part flags and
// the content flags of its tree (0 before the tree is loaded).
cimOutPage cimOutPageOf(const xpsPage& page, const ptTicket* ticket);
