/*
 * Sets up bold and oblique simulation for two font rips and turns strikes and glyph indices into
 * glyph objects. The system-text rip only wraps the index, leaving the work to drawing. The engine
 * rip opens its engine when a strike is activated or a glyph is asked for, makes glyphs from the
 * font selected last, and closes it when a font block goes. The flag m_entered ties these steps
 * together.
 */
#include "fonts/rip/font_rip.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "config/cfg_base.h"
#include "fonts/engine/engine.h"
#include "fonts/rip/gdi_rasterizer.h"
#include "foundation/core/error_log.h"

void qzrFontRipConfigure(qzrFontRip& rip, const cfgBase& config, const qzrFontRipOptions& options) {
  float percent = options.outputBold ? options.outputBoldPercent : config.boldSimulationEmPercent();
  // The negated test is what catches NaN, since every comparison with NaN is false; std::min alone
  // would not turn it into 0.
  if (!(percent >= 0)) percent = 0;  // NaN too
  percent = std::min(percent, 100.0f);
  rip.emboldenFraction = percent * 0.01f;
  // Degrees to radians: a configured 20 becomes about 0.349, whose tangent, 0.364, is the sideways
  // shift per unit of height.
  const float angle = config.italicSimulationShearDegrees() * 0.017453292f;
  rip.setObliqueTan(std::tan(angle));
  rip.boldOffsetX = rip.boldOffsetY = 0;
}

// ---- System text path ----------------------------------------------------------------------------

qzrFontRipGdi::qzrFontRipGdi(qzrMemMgr* manager, const cfgBase& config, const qzrFontRipOptions& options)
    : qzrFontRip(manager) {
  qzrFontRipConfigure(*this, config, options);
  // Must follow the configure call, because it replaces the percentage taken from the options or
  // configuration; only the shear survives from there.
  emboldenFraction = 0.02f;
  qzrGdiInstallEngineRasterizer();
}

qzrFontGlyph* qzrFontRipGdi::getGlyph(qzrFontStrike& strike, uint16_t glyph) {
  return new (std::nothrow) qzrFontGlyphGdi(strike, glyph);
}

// ---- Font engine ---------------------------------------------------------------------------------

qzrFontRipPelm::qzrFontRipPelm(qzrMemMgr* manager, const cfgBase& config, const qzrFontRipOptions& options)
    : qzrFontRip(manager), m_ctx(std::make_unique<pelmContext>()) {
  qzrFontRipConfigure(*this, config, options);
  // Half the emboldening goes to each axis, with opposite signs: a fraction of 0.04 gives offsets
  // of -0.02 and 0.02.
  boldOffsetX = -0.5f * emboldenFraction;
  boldOffsetY = 0.5f * emboldenFraction;
}

qzrFontRipPelm::~qzrFontRipPelm() {
  if (!m_entered) return;
  pelmCachePurge(m_ctx.get(), 3);
  if (pelmClose(m_ctx.get()) == 0) m_entered = false;
}

void qzrFontRipPelm::pelmEnter() {
  static constexpr const char* kSource = "qzrFontRipPelm::pelmEnter";
  // A fresh start: nothing of an engine left behind survives.
  *m_ctx = pelmContext{};
  if (const uint16_t rc = pelmInit(m_ctx.get())) throw cmnException(kSource, "fonts initialization failed; err: %d", int{rc});
  if (const uint16_t rc = pelmConfigure(m_ctx.get(), m_words))
    throw cmnException(kSource, "fonts configuration failed; err: %d", int{rc});
  const pelmRomDirectory none[2] = {};
  if (const uint16_t rc = pelmRomInit(m_ctx.get(), 0, none))
    throw cmnException(kSource, "fonts rom init failed; err: %d", int{rc});
  if (const uint16_t rc = pelmOpen(m_ctx.get())) throw cmnException(kSource, "fonts enter failed; err: %d", int{rc});
  // Set last, so a throw from any step above leaves the flag false and the next activate begins
  // again from a cleared context.
  m_entered = true;
}

void qzrFontRipPelm::pelmExit() {
  if (!m_entered) return;
  pelmCachePurge(m_ctx.get(), 3);
  if (const uint16_t rc = pelmClose(m_ctx.get()))
    throw cmnException("qzrFontRipPelm::pelmExit", "fonts exit failed; err: %d", int{rc});
  // Reached only after a clean close. When the close fails the flag stays true, and unlockNotify
  // clears it after catching the exception.
  m_entered = false;
}

void qzrFontRipPelm::unlockNotify(qzrMemBlk*) noexcept {
  try {
    pelmExit();
  } catch (const cmnException& e) {
    // The engine is started afresh at the next activate, whatever state it was left in.
    m_entered = false;
    try {
      cmnErrorLog::Add(10, 6, 1, "qzrFontRipPelm::unlockNotify", "%s", e.what());
    } catch (...) {
      // No active log: the purge goes on.
    }
  }
}

void qzrFontRipPelm::activate(qzrFontStrike& strike) {
  pelmFontContext fc;
  strike.fillFontContext(fc);
  // A reopened engine has no font selected, so entering has to come before the selection below.
  if (!m_entered) pelmEnter();
  if (const uint16_t rc = pelmFontSelect(m_ctx.get(), &fc))
    throw cmnException("qzrFontRipPelm::activate", "font select failed; err: %d", int{rc});
}

void qzrFontRipPelm::forgetFace(qzrFontFace& face) noexcept {
  if (!m_entered) return;
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  // Only the font data pointer is filled in; the other fields keep their cleared values.
  fc.fontData = face.font().storage();
  if (const uint16_t rc = pelmFacePurge(m_ctx.get(), &fc)) {
    // Faces are forgotten while fonts are released, where nothing may throw: the failure is recorded.
    try {
      cmnErrorLog::Add(10, 6, 1, "qzrFontRipPelm::forgetFace", "font face purge failed; err: %d", int{rc});
    } catch (...) {
    }
  }
}

qzrFontGlyph* qzrFontRipPelm::getGlyph(qzrFontStrike& strike, uint16_t glyph) {
  if (!strike.face().reader().hasGlyph(glyph)) return nullptr;
  if (!m_entered) {
    // The engine was left when a font block went (its caches pointed into it): enter it again with
    // this strike's font.
    try {
      activate(strike);
    } catch (const cmnException& e) {
      cmnErrorLog::Add(10, 6, 1, "qzrFontRipPelm::getGlyph", "%s", e.what());
      return nullptr;
    }
  }
  // The call below takes no strike: with the engine already entered, the caller must have
  // activated this strike, or the glyph comes from another font.
  pelmGlyph* g = nullptr;
  const uint16_t rc = pelmMakeGlyph(m_ctx.get(), glyph, &g, 0);
  // An empty glyph, such as a space, is a normal result and is not logged, unlike the failures
  // below.
  if (rc == pelmEmptyGlyph) return nullptr;
  if (rc != 0 || !g) {
    cmnErrorLog::Add(10, 6, 1, "qzrFontRipPelm::getGlyph", "returning NULL glyph due to %d", int{rc});
    return nullptr;
  }
  if (strike.outlineWanted() || strike.large()) return new (std::nothrow) qzrFontGlyphPelmOtl(g);
  return new (std::nothrow) qzrFontGlyphPelmRst(g);
}
