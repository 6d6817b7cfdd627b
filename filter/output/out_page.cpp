/*
 * Copies a page's media size, orientation, imageable area and flags under one ticket into a plain
 * record, asking the page's tree for content flags only when a root exists.
 */
#include "filter/output/out_page.h"

#include "markup/xaml_node.h"
#include "package/page.h"

static_assert(cimOutPage::flagNoBackSide == xpsPage::flagNoBackSide);

cimOutPage cimOutPageOf(const xpsPage& page, const ptTicket* ticket) {
  cimOutPage p;
  page.mediaSize(p.mediaWidth, p.mediaHeight, ticket, false);
  p.orientation = page.orientation(ticket);
  const xpsRect_t area = page.imageableArea(ticket, false);
  p.imageable = {area.left, area.top, area.right, area.bottom};
  p.pageFlags = page.flags();
  if (xamlNode* root = page.root()) p.contentFlags = root->contentFlags(false);
  return p;
}
