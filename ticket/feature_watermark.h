// PageWatermark: a text or an image printed on pages, behind or in front of their content. The feature
// reads its settings from the ticket, keeps its ParameterInit nodes, and prepares what the markup needs
// (a font part and the text's measured box, or an image part and its size). Measuring, image sizes and the
// markup itself belong to the job (ptWatermarkServices), which the layout side implements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ticket/feature_element.h"

class opcPackage;
class opcPart;
class ptPageWatermark;

// What the watermark needs of the job: the job's part factory implements it.
class ptWatermarkServices {
 public:
  virtual ~ptWatermarkServices() = default;
  // The text's box along its pen run, in em units with y up {left, top, right, bottom} (top = the
  // largest yMax, so the ascent); false when the font's data cannot be read or measured.
  virtual bool measureText(opcPart* font, const std::u16string& text, float box[4]) = 0;
  // The image's size in 1/96 inch; false when the image cannot be read.
  virtual bool imageSize(opcPart* image, float& width, float& height) = 0;
  // Adds the watermark's markup to the page (an xpsPage) as `ticket` (the page's effective ticket) places it.
  virtual bool applyWatermark(const ptPageWatermark& watermark, opcPart* page, ptTicket& ticket) = 0;
};

// The watermark services of the ticket's package, or null.
ptWatermarkServices* ptWatermarkServicesOf(ptTicket& ticket) noexcept;

// The text colour: 8-bit channels and an alpha from 0 to 1.
struct ptWatermarkColor {
  uint8_t r = 0, g = 0, b = 0;
  float alpha = 1.0f;
};
// "#RRGGBB" or "#AARRGGBB" between optional white space; false for anything else.
bool ptParseWatermarkColor(const char16_t* text, ptWatermarkColor& out);

class ptPageWatermark : public ptElement {
 public:
  enum : uint32_t { flagUnderlay = 0x1, flagLoaded = 0x2, flagSimulateBold = 0x4, flagSimulateItalic = 0x8 };
  enum : uint32_t {
    placeCenter = 0, placeTiled = 1, placeTop = 2, placeTopRight = 3, placeRight = 4, placeBottomRight = 5,
    placeBottom = 6, placeBottomLeft = 7, placeLeft = 8, placeTopLeft = 9, placeScaleToPage = 10
  };
  enum : uint32_t { usageAllPages = 0, usageFirstPageOnly = 1, usageAllExceptFirstPage = 2 };

  // From the PageWatermark Feature node (or an exception's), names of the feature in namespace `nsIndex`:
  // a text watermark for an Option "Text" in that namespace, an image watermark for an Option "Image" in
  // the private one; another Option throws ptException 4, none 1. Loads at once (a failed load: 1 for
  // text, 4 for an image); with `removeNode` the node is then unlinked and deleted.
  static ptPageWatermark* create(ptTicket& ticket, ptNode* feature, uint32_t nsIndex, bool removeNode);

  const char16_t* keyword() const override { return u"PageWatermark"; }

  // Adds the markup to the page through the job's services (true without services: nothing to draw).
  bool apply(opcPart* page, ptTicket& ticket) const;
  // Prepares the font or image once.
  virtual bool load(ptTicket& ticket) = 0;

  uint32_t flags() const noexcept { return m_flags; }
  uint32_t placement() const noexcept { return m_placement; }
  uint32_t usage() const noexcept { return m_usage; }
  bool underlay() const noexcept { return (m_flags & flagUnderlay) != 0; }
  // OffsetWidth/Height, else OriginWidth/Height, else 0 (microns).
  void offset(int32_t& x, int32_t& y) const;
  // {left, top, right, bottom}, 1/96 inch, set by the load.
  const float* box() const noexcept { return m_box; }

 protected:
  ptPageWatermark(ptTicket& ticket, ptNode* feature, uint32_t nsIndex);
  ptPageWatermark(const ptPageWatermark& source, ptTicket& target);

  // The settings every watermark writes after its own: Origin ScoredProperties on `option`, then the
  // Layering, Placement and Usage Features on `feature`.
  void appendCommon(ptNode* feature, ptNode* option, xmlNamespaceTbl& table) const;

  uint32_t m_ns;
  uint32_t m_flags = 0;
  uint32_t m_placement = placeTopLeft;
  uint32_t m_usage = usageAllPages;
  ptParamHold m_originWidth, m_originHeight, m_offsetWidth, m_offsetHeight;
  float m_box[4] = {0, 0, 0, 0};
};

class ptPageWatermarkTextBase : public ptPageWatermark {
 public:
  ptPageWatermarkTextBase(ptTicket& ticket, ptNode* feature, uint32_t nsIndex);
  ptPageWatermarkTextBase(const ptPageWatermarkTextBase& source, ptTicket& target);
  ~ptPageWatermarkTextBase() override;
  ptElement* clone(ptTicket& target) const override { return new ptPageWatermarkTextBase(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;
  bool load(ptTicket& ticket) override;

  // The face's data for the text (empty: none); `flags` receives the simulation flags.
  virtual bool fontData(ptTicket& ticket, const std::u16string& face, const std::u16string& text,
                        std::vector<uint8_t>& out, uint32_t& flags);

  std::u16string text() const;  // a single space without Text
  std::u16string face() const;  // "Brackley" without Font
  int32_t fontSize() const;     // points; 24 when absent or 0
  uint32_t angle() const;       // (360 - Angle) mod 360, 0 without Angle
  int32_t transparency() const;
  bool outline() const;
  bool bold() const;
  bool italic() const;
  // 0 none, 1 bold, 2 bold italic, 3 italic, from the settings and the simulation flags.
  int32_t styleCode() const;
  const ptWatermarkColor& color() const noexcept { return m_color; }
  const std::u16string& embedded() const noexcept { return m_embedded; }
  opcPart* fontPart() const noexcept { return m_font; }
  float ascent() const noexcept { return m_ascent; }

 private:
  int32_t intOf(const ptParamHold& hold) const;
  std::u16string textOf(const ptParamHold& hold) const;

  ptParamHold m_angle, m_fontSize, m_text, m_fontColor, m_bold, m_outline, m_italic, m_faceName, m_transparency;
  std::u16string m_embedded;
  ptWatermarkColor m_color;
  opcPart* m_font = nullptr;  // one reference
  float m_ascent = 0;
};

// Font data from the system's installed faces, through the font-embedding call.
class ptPageWatermarkText final : public ptPageWatermarkTextBase {
 public:
  using ptPageWatermarkTextBase::ptPageWatermarkTextBase;
  ptElement* clone(ptTicket& target) const override { return new ptPageWatermarkText(*this, target); }
  bool fontData(ptTicket& ticket, const std::u16string& face, const std::u16string& text, std::vector<uint8_t>& out,
                uint32_t& flags) override;
};

class ptPageWatermarkImage final : public ptPageWatermark {
 public:
  ptPageWatermarkImage(ptTicket& ticket, ptNode* feature, uint32_t nsIndex);
  ptPageWatermarkImage(const ptPageWatermarkImage& source, ptTicket& target);
  ~ptPageWatermarkImage() override;
  ptElement* clone(ptTicket& target) const override { return new ptPageWatermarkImage(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;
  bool load(ptTicket& ticket) override;

  // ScaleWidth, ScaleHeight in percent (100 when absent).
  void scale(int32_t& sx, int32_t& sy) const;
  int32_t transparency() const;
  std::u16string file() const;
  const std::u16string& embedded() const noexcept { return m_embedded; }
  opcPart* imagePart() const noexcept { return m_image; }
  float imageWidth() const noexcept { return m_size[0]; }
  float imageHeight() const noexcept { return m_size[1]; }

 private:
  ptParamHold m_scaleWidth, m_scaleHeight, m_transparency, m_file;
  std::u16string m_embedded;
  opcPart* m_image = nullptr;  // one reference
  float m_size[2] = {0, 0};
};
