// The two font rips: the font-engine rip, which drives the engine (entered lazily, left whenever a font
// block it owns is unlocked or evicted, since the engine's caches point into the font data), and the
// system-text rip, whose glyphs the system text path draws. Each carries the style simulation of its
// strikes: the emboldening fraction of the em and the oblique shear.
#pragma once

#include <cstdint>
#include <memory>

#include "fonts/engine/records.h"
#include "fonts/faces/font.h"
#include "fonts/rip/glyph_source.h"

class cfgBase;

// What the rips need of the output object: its own bold percentage, when it reports one.
struct qzrFontRipOptions {
  bool outputBold = false;
  float outputBoldPercent = 0;
};

// The base's settings: the emboldening fraction (the output's bold percentage, else the configuration's
// "BoldSimulationEmPercent", clamped to 0..100, times 0.01) and the shear of "ItalicSimulationShearDegrees".
void qzrFontRipConfigure(qzrFontRip& rip, const cfgBase& config, const qzrFontRipOptions& options);

class qzrFontRipGdi : public qzrFontRip {
 public:
  qzrFontRipGdi(qzrMemMgr* manager, const cfgBase& config, const qzrFontRipOptions& options = {});
  float defaultEmboldenFraction() const noexcept override { return 0.0f; }
  bool takesFontsAsTheyAre() const noexcept override { return false; }
  qzrFontGlyph* getGlyph(qzrFontStrike& strike, uint16_t glyph) override;
};

class qzrFontRipPelm : public qzrFontRip {
 public:
  qzrFontRipPelm(qzrMemMgr* manager, const cfgBase& config, const qzrFontRipOptions& options = {});
  ~qzrFontRipPelm() override;

  // Leaves the engine; a failure is logged (notifications never throw) and the next activate starts
  // the engine afresh.
  void unlockNotify(qzrMemBlk* block) noexcept override;
  void activate(qzrFontStrike& strike) override;
  void forgetFace(qzrFontFace& face) noexcept override;
  float defaultEmboldenFraction() const noexcept override { return 0.04f; }
  bool takesFontsAsTheyAre() const noexcept override { return true; }
  qzrFontGlyph* getGlyph(qzrFontStrike& strike, uint16_t glyph) override;

  void pelmEnter();
  void pelmExit();
  bool entered() const noexcept { return m_entered; }
  pelmContext* context() noexcept { return m_ctx.get(); }

 private:
  std::unique_ptr<pelmContext> m_ctx;
  uint16_t m_words[2] = {4, 0xFFFF};  // row alignment of 4 bytes, every glyph size cached
  bool m_entered = false;
};
