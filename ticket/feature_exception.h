// Numbered document exceptions: private features that change a selection of a document's pages (other
// media, blank sheets before or after them, another watermark or overlay). The digest keeps them in the
// ticket's exception vector in markup order; the layout stages apply each one to the pages it names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ticket/feature_element.h"
#include "ticket/feature_media.h"

class ptDocumentOverlay;
class ptPageWatermark;

class ptDocumentException : public ptElement {
 public:
  // ExceptionUsage options.
  enum : uint32_t { specifiedPages = 0, notSpecifiedPages = 1, oddPages = 2, evenPages = 3 };

  // Reads the "ExceptionUsage" sub-feature and, for the page-list usages, holds its "Pages" parameter.
  // Throws ptException 1 for missing or wrong structure, 4 for an
  // Option outside the private namespace.
  ptDocumentException(ptTicket& ticket, ptNode* feature, ptFeatureId id, uint32_t number);
  // The page-list parameter is found again by name in `target` (none there: ptException 1).
  ptDocumentException(const ptDocumentException& source, ptTicket& target);

  // The keyword pattern ("DocumentMediaException%d").
  const char16_t* keyword() const override;

  // Pages count from 1, so "OddPages" selects the first page.
  bool appliesTo(uint32_t page) const noexcept;
  // Replaces the page numbers with the list's: decimal numbers separated by blanks and at most one comma
  // each. Anything else ('-' of a range, a sign, a letter), or a number above 4,294,967,294, refuses the
  // list and leaves the numbers empty.
  bool parsePages(const char16_t* text);

  uint32_t usage() const noexcept { return m_usage; }
  uint32_t number() const noexcept { return m_number; }
  const std::vector<uint32_t>& pages() const noexcept { return m_pages; }

 protected:
  // Feature {keyword with the number} -> Feature "ExceptionUsage" -> Option {usage} (-> ScoredProperty
  // "Pages" -> ParameterRef). Throws on memory failure.
  ptNode* baseFeature(xmlNamespaceTbl& table) const;
  // The base feature with the sub-features of `inner` (an exception's overlay or watermark) moved in;
  // null when either cannot be written.
  ptNode* featureWith(xmlNamespaceTbl& table, const ptElement* inner) const;

  uint32_t m_usage = specifiedPages;
  uint32_t m_number;
  ptParamHold m_param;  // the page list's ParameterInit (usages 0 and 1)
  std::vector<uint32_t> m_pages;
};

class ptMediaException final : public ptDocumentException {
 public:
  using MediaType = ptMediaType;
  using InputBin = ptInputBin;

  ptMediaException(ptTicket& ticket, ptNode* feature, uint32_t number);
  ptMediaException(const ptMediaException& source, ptTicket& target);
  ptElement* clone(ptTicket& target) const override { return new ptMediaException(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  const MediaType* mediaType() const noexcept { return m_type.get(); }
  const InputBin* inputBin() const noexcept { return m_bin.get(); }

 private:
  std::unique_ptr<MediaType> m_type;
  std::unique_ptr<InputBin> m_bin;
};

class ptOverlayException final : public ptDocumentException {
 public:
  // The overlay is read from the exception's own node (an overlay that cannot be loaded drops the
  // exception, ptException 4).
  ptOverlayException(ptTicket& ticket, ptNode* feature, uint32_t number);
  ptOverlayException(const ptOverlayException& source, ptTicket& target);
  ~ptOverlayException() override;
  ptElement* clone(ptTicket& target) const override { return new ptOverlayException(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  const ptDocumentOverlay* overlay() const noexcept { return m_overlay.get(); }

 private:
  std::unique_ptr<ptDocumentOverlay> m_overlay;
};

class ptWatermarkException final : public ptDocumentException {
 public:
  // The watermark is read from the exception's own node (text or image form; a dropped watermark drops
  // the exception, ptException 4).
  ptWatermarkException(ptTicket& ticket, ptNode* feature, uint32_t number);
  ptWatermarkException(const ptWatermarkException& source, ptTicket& target);
  ~ptWatermarkException() override;
  ptElement* clone(ptTicket& target) const override { return new ptWatermarkException(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  const ptPageWatermark* watermark() const noexcept { return m_watermark.get(); }

 private:
  std::unique_ptr<ptPageWatermark> m_watermark;
};

class ptBlankException final : public ptDocumentException {
 public:
  using MediaSize = ptMediaSize;
  using MediaType = ptMediaType;
  using InputBin = ptInputBin;
  enum : uint32_t { beforeExceptionPages = 0, afterExceptionPages = 1 };

  ptBlankException(ptTicket& ticket, ptNode* feature, uint32_t number);
  ptBlankException(const ptBlankException& source, ptTicket& target);
  ptElement* clone(ptTicket& target) const override { return new ptBlankException(*this, target); }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  uint32_t position() const noexcept { return m_position; }
  const MediaSize* mediaSize() const noexcept { return m_size.get(); }
  const MediaType* mediaType() const noexcept { return m_type.get(); }
  const InputBin* inputBin() const noexcept { return m_bin.get(); }

 private:
  uint32_t m_position = beforeExceptionPages;
  std::unique_ptr<MediaSize> m_size;
  std::unique_ptr<MediaType> m_type;
  std::unique_ptr<InputBin> m_bin;
};
