/*
 * Builds the matrix in steps whose order matters: scale to device resolution, with a quarter turn
 * if the page runs across the feed, then at most one half turn, then the mirroring.
 */
#include "markup/xaml_device_matrix.h"

void makeDeviceMatrix(const xamlDeviceDesc_t& dev, const xamlPageDesc_t& page, xamlMatrix_t& m, bool front) {
  m = xamlMatrix_t::Identity();
  float w = page.width, h = page.height;
  const int32_t o = page.orientation;
  if (o == 1 || o == 3) {
    const float t = w;
    w = h;
    h = t;
  }
  // Thousandths of an inch decide whether the page runs with the feed.
  const int64_t wt = static_cast<int64_t>(w * 10.416667f);
  const int64_t ht = static_cast<int64_t>(h * 10.416667f);
  const bool straight = (wt > ht && dev.feed == 1) || (wt < ht && dev.feed == 0) ||
                        (wt == ht && (dev.feed == 0 || dev.feed == 1));
  const float per = 1.0f / 96.0f;
  if (straight) {
    m.scale(static_cast<float>(dev.xres) * per, static_cast<float>(dev.yres) * per);
  } else {
    // The resolutions swap places because the quarter turn puts page x along device y.
    m.scale(static_cast<float>(dev.yres) * per, static_cast<float>(dev.xres) * per);
    m.rotate(270.0f);
    if (dev.height != 0) m.translate(0.0f, static_cast<float>(dev.height));
  }
  const bool back = !front && dev.rotateBackSide;
  const bool tumble = !front && ((dev.binding == 1 && dev.feed == 0) || (dev.binding == 2 && dev.feed == 1));
  const bool reversed = o == 2 || o == 3;
  // Each cause asks for a half turn and two cancel out: ReversePortrait with the device's
  // rotate180 leaves the page unturned.
  if (dev.rotate180 ^ page.rotate180 ^ reversed ^ tumble ^ back) {
    m.rotate(180.0f);
    if (dev.width != 0 || dev.height != 0) m.translate(static_cast<float>(dev.width), static_cast<float>(dev.height));
  }
  if (dev.mirror) {
    // Together with the shift below, x becomes width - x.
    m.scale(-1.0f, 1.0f);
    if (dev.width != 0) m.translate(static_cast<float>(dev.width), 0.0f);
  }
}
