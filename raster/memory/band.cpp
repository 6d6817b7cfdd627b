#include "raster/memory/band.h"

#include <algorithm>

#include "foundation/core/error_log.h"

qzrBand::qzrBand(const qzrPixelFormat_t& renderFormat, const qzrPixelFormat_t& outputFormat, const qzrRect_t& page,
                 const qzrBandOptions& options, qzrOut* out)
    : qzrBitmap(nullptr, 0, 0), m_page(page), m_out(out), m_render(renderFormat), m_output(outputFormat) {
  format = &m_render;
  if (m_render.id == 1) planes[0].setAllClear();
  const int64_t pageWidth = int64_t(page.right) - page.left, pageHeight = int64_t(page.bottom) - page.top;
  if (pageWidth > 65535)
    cmnErrorLog::Add(7, 4, 2, "qzrBand::qzrBand", "Page too wide for banding: %i pixels", int32_t(pageWidth));
  uint32_t budget = options.bandMemory, limit = 0;
  if (m_out->bandMemoryLimit(limit)) budget = std::min(budget, limit);
  m_max.width = int32_t(std::max<int64_t>(pageWidth, 0));
  uint32_t fixed = 0, multiple = 0;
  int64_t h;
  if (m_out->bandHeightFixed(fixed) && fixed != 0) {
    h = fixed;
  } else {
    const uint32_t perRow = std::max(layoutIn(m_output, {m_max.width, 1}), layoutIn(m_render, {m_max.width, 1}));
    h = perRow ? budget / perRow : budget;
    if (h <= 8) h = 8;
    // A multiple of 0 from the module is ignored.
    if (m_out->bandHeightMultiple(multiple) && multiple != 0) h = std::max<int64_t>(h - h % multiple, multiple);
  }
  uint32_t align[4] = {};
  int64_t cap = std::max<int64_t>(pageHeight, 0);
  if (m_out->trimAlign(align) && align[3] != 0) cap += (align[3] - cap % align[3]) % align[3];
  m_max.height = int32_t(std::min<int64_t>(std::min(h, cap), 0x7FFFFFFF));
  m_bandBytes = std::max(layoutIn(m_output, m_max), layoutIn(m_render, m_max));
  switchTo(m_render);
  layout({0, 0}, nullptr);
}

qzrBand::~qzrBand() {
  if (m_memory) m_out->bandFree(m_memory);
}

uint32_t qzrBand::layoutIn(const qzrPixelFormat_t& f, const qzrSize_t& size) noexcept {
  const qzrPixelFormat_t* keep = format;
  format = &f;
  const uint32_t bytes = layout(size, nullptr);
  format = keep;
  return bytes;
}

void qzrBand::switchTo(const qzrPixelFormat_t& f) noexcept { qzrBitmap::setFormat(&f); }

bool qzrBand::first(qzrRect_t& out) {
  m_walk = m_page;
  return next(out);
}

bool qzrBand::next(qzrRect_t& out) {
  const int32_t top = m_walk.top;
  out = {m_walk.left, top, m_walk.right, int32_t(std::min<int64_t>(int64_t(top) + m_max.height, m_walk.bottom))};
  if (out.bottom < out.top) out.bottom = out.top;
  m_walk.top = out.bottom;
  resize(out.right - out.left, out.bottom - out.top);
  x = out.left;
  y = out.top;
  return out.isEmpty();
}

void qzrBand::narrow(const qzrRect_t& page) {
  const qzrRect_t r{std::max(page.left, x), std::max(page.top, y), std::min(page.right, x + width),
                    std::min(page.bottom, y + height)};
  const int32_t w = std::max(r.right - r.left, 0), h = std::max(r.bottom - r.top, 0);
  if (r.left == x && r.top == y && w == width && h == height) return;
  resize(w, h);
  x = r.left;
  y = r.top;
}

void qzrBand::toRenderFormat() noexcept {
  if (format->id == m_render.id) return;
  switchTo(m_render);
  layout({width, height}, m_memory);
}

void qzrBand::toOutputFormat() noexcept {
  if (format->id == m_output.id) return;
  switchTo(m_output);
  layout({width, height}, m_memory);
}

void qzrBand::resize(int32_t w, int32_t h) {
  const bool changed = w != width || h != height;
  if (changed) {
    if (uint32_t(w) > uint32_t(m_max.width) || uint32_t(h) > uint32_t(m_max.height))
      cmnErrorLog::Add(7, 6, 2, "qzrBand::resize", "Cannot resize band beyond maximum dimensions; max:(%u,%u), dim(%u,%u)",
                       uint32_t(m_max.width), uint32_t(m_max.height), uint32_t(w), uint32_t(h));
    width = w;
    height = h;
  }
  bool obtained = false;
  if (!m_memory && w > 0 && h > 0) {
    m_memory = static_cast<uint8_t*>(m_out->bandAlloc(m_bandBytes, 4));
    if (!m_memory)
      cmnErrorLog::Add(4, 5, 2, "qzrBand::resize", "Output module failed to allocate band memory; err: %d",
                       m_out->lastError());
    obtained = true;
  }
  if (!changed && !obtained) return;
  layout({width, height}, m_memory);
}
