// Font parts as purgeable blocks, their faces and the strikes of glyph runs.
//
// qzrFont holds the whole font file of a part while resident; faces are made on first reference and
// live until the block is unloaded. For the system text path the block also carries one rewritten
// 'name' table per face, so each face is registered with the system under a unique family name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fonts/sfnt/otf.h"
#include "platform/pal_gdi_font.h"
#include "raster/memory/mem_mgr.h"

class opcPartManagedShell;
struct pelmFontContext;
class qzrFont;
class qzrFontFace;
class qzrFontStrike;
class qzrFontGlyph;

// Deletes a glyph source (the font rips' code).
void qzrFontGlyphDelete(qzrFontGlyph* glyph) noexcept;

// 2D affine matrix in the row-vector convention of the page markup: x' = x·m11 + y·m21 + dx,
// y' = x·m12 + y·m22 + dy.
struct qzrFontMatrix_t {
  bool identity = true;
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  void set(float a, float b, float c, float d, float x, float y) noexcept;
  // other first, then this one.
  void prepend(const qzrFontMatrix_t& other) noexcept;
  // Replaces {x0, y0, x1, y1} by the bounding box of its four transformed corners.
  void transformRect(float rect[4]) const noexcept;
};

// What faces and strikes need of a font rip. The rips themselves come with the glyph sources.
class qzrFontRip : public qzrMemUser {
 public:
  using qzrMemUser::qzrMemUser;

  float emboldenFraction = 0;  // 0.0 to 1.0
  float boldOffsetX = 0;       // fractions of the em
  float boldOffsetY = 0;
  qzrFontMatrix_t obliqueShear;  // {1, 0, -tan(angle), 1, 0, 0}
  float obliqueTan = 0;
  void setObliqueTan(float t) noexcept {
    obliqueTan = t;
    obliqueShear.set(1, 0, -t, 1, 0, 0);
  }

  virtual void activate(qzrFontStrike& /*strike*/) {}
  virtual void deactivate(qzrFontStrike& /*strike*/) {}
  virtual void forgetFace(qzrFontFace& /*face*/) noexcept {}
  virtual void forgetStrike(qzrFontStrike& /*strike*/) noexcept {}
  // Emboldening fraction for styles that are not bold.
  virtual float defaultEmboldenFraction() const noexcept = 0;
  // True for the font-engine rip: the block is the part itself, with no name slots.
  virtual bool takesFontsAsTheyAre() const noexcept = 0;
  // The source of one glyph of the strike, or null (no such glyph, nothing to draw, no memory).
  virtual qzrFontGlyph* getGlyph(qzrFontStrike& /*strike*/, uint16_t /*glyph*/) { return nullptr; }
  // Deletes the source and clears the reference.
  virtual void releaseGlyph(qzrFontStrike& /*strike*/, qzrFontGlyph*& glyph) noexcept {
    qzrFontGlyphDelete(glyph);
    glyph = nullptr;
  }
};

class qzrFontFace {
 public:
  qzrFontFace(qzrFont& font, const uint8_t* data, size_t length, const uint8_t* directory, uint32_t index);
  ~qzrFontFace();
  qzrFontFace(const qzrFontFace&) = delete;
  qzrFontFace& operator=(const qzrFontFace&) = delete;

  // Each reports a failure of the reader at severity 2 (which throws).
  uint16_t getGlyphID(uint16_t code) const;
  // {left, top, right, bottom} in em units, y down.
  void getGlyphBox(uint16_t glyph, float box[4]) const;
  void getGlyphOrigin(uint16_t glyph, bool sideways, bool rightToLeft, float origin[2]) const;
  float getGlyphWidth(uint16_t glyph, bool vertical, bool rightToLeft) const;

  qzrFont& font() const noexcept { return m_font; }
  const cmnOtf& reader() const noexcept { return m_reader; }
  uint32_t faceIndex() const noexcept { return m_index; }

 private:
  friend class qzrFontStrike;
  qzrFont& m_font;
  cmnOtf m_reader;
  uint32_t m_index;
  std::vector<qzrFontStrike*> m_strikes;  // owned: deleted with the face
};

class qzrFontStrike {
 public:
  // Null when memory is exhausted. style: 0 none, 1 bold, 2 bold italic, 3 italic.
  static qzrFontStrike* create(qzrFontFace& face, qzrFontRip& rip, const qzrFontMatrix_t& renderTransform,
                               float emSize, int32_t style, bool sideways, uint32_t rightToLeft,
                               bool outlineWanted) noexcept;
  virtual ~qzrFontStrike();
  qzrFontStrike(const qzrFontStrike&) = delete;
  qzrFontStrike& operator=(const qzrFontStrike&) = delete;

  void activate();
  void deactivate();
  uint16_t getGlyphID(uint16_t code) const { return m_face.getGlyphID(code); }
  void getGlyphMetrics(uint16_t glyph, float& advance, float origin[2]) const;
  // The strike's system font, made on first use; null when it cannot be made (the next call retries).
  HFONT getGdiFont();
  // The description getGdiFont passes to the system.
  void describeGdiFont(LOGFONTW& lf);
  void fillFontContext(pelmFontContext& fc) const;

  qzrFontFace& face() const noexcept { return m_face; }
  qzrFontRip& rip() const noexcept { return m_rip; }
  const qzrFontMatrix_t& transform() const noexcept { return m_transform; }
  float emSize() const noexcept { return m_emSize; }
  float emboldening() const noexcept { return m_emboldening; }
  int32_t style() const noexcept { return m_style; }
  bool sideways() const noexcept { return m_sideways; }
  bool rightToLeft() const noexcept { return m_rightToLeft; }
  bool outlineWanted() const noexcept { return m_outlineWanted; }
  bool large() const noexcept { return m_large; }

 private:
  qzrFontStrike(qzrFontFace& face, qzrFontRip& rip) noexcept : m_face(face), m_rip(rip) {}
  bool bold() const noexcept { return m_style == 1 || m_style == 2; }
  bool italic() const noexcept { return m_style == 2 || m_style == 3; }

  qzrFontFace& m_face;
  qzrFontRip& m_rip;
  qzrFontMatrix_t m_transform;
  float m_emSize = 0;
  float m_emboldening = 0;
  int32_t m_style = 0;
  bool m_sideways = false;
  bool m_rightToLeft = false;
  bool m_outlineWanted = false;
  bool m_large = false;
  HFONT m_systemFont = nullptr;
};

// Deletes the strike (when not null) and clears the pointer.
void qzrFontStrikeDelete(qzrFontStrike*& strike) noexcept;

class qzrFont : public qzrMemBlk {
 public:
  static constexpr uint32_t kPriority = 384;
  static constexpr uint32_t kNameSlot = 308;

  // The part (an xpsFont, plain, obfuscated or over a local stream) is read through its storage core;
  // it is not owned and must outlive the font.
  qzrFont(qzrFontRip* rip, opcPartManagedShell* part);
  ~qzrFont() override;

  // Locks and pins the block; throws for an invalid index ("[M2.38]", logged at severity 2).
  qzrFontFace* refFace(uint32_t index);
  // Ends one reference and clears the pointer; the block is unpinned and unlocked (evictable) when the
  // last one ends.
  void unrefFace(qzrFontFace*& face) noexcept;
  // The unique family name under which face `index` is registered with the system text path.
  const char16_t* getLogfontName(uint32_t index);

  uint32_t sizeNeeded() override;
  bool loadNotify() override;
  void unloadNotify() noexcept override;
  void free() noexcept override;

  const char16_t* uri() const noexcept;
  qzrFontRip* rip() const noexcept { return m_rip; }
  uint32_t partSize() const noexcept { return m_partSize; }
  uint32_t faceCount() const noexcept { return m_faceCount; }
  bool collection() const noexcept { return m_collection; }
  bool registered() const noexcept { return m_resource != nullptr; }
  uint32_t references() const noexcept { return m_pins; }

 private:
  void enumFaces();
  // Faces and registration go with the file image.
  void release() noexcept;
  void fontNameTableRewrite();
  void pin();
  void unpin() noexcept;
  // The face's table directory inside the storage, or null when it does not lie inside the part.
  const uint8_t* faceDirectory(uint32_t index) const noexcept;

  qzrFontRip* m_rip;
  opcPartManagedShell* m_part;
  std::vector<std::unique_ptr<qzrFontFace>> m_faces;
  std::vector<std::u16string> m_familyNames;
  HANDLE m_resource = nullptr;
  uint32_t m_blockSize = 0;
  uint32_t m_partSize = 0;
  bool m_collection = false;
  uint32_t m_faceCount = 0;
  uint32_t m_pins = 0;  // face references and name look-ups in progress
  bool m_loaded = false;   // the storage holds the part
  bool m_resting = false;  // unlocking after the last reference: the storage stays
};

// Test hook: GUIDs for the unique names come from `source` instead of CoCreateGuid (null restores).
void qzrFontSetGuidSource(HRESULT (*source)(GUID*)) noexcept;
