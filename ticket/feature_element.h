// The typed print-ticket feature family: the base every feature derives from, its exception, and the
// counted hold on a ParameterInit node that parameter-backed values use.
#pragma once

#include <cstdint>

#include "ticket/keyword_table.h"

class ptTicket;
class ptNode;
class xmlWriter;
class xmlNamespaceTbl;
class xmlNamespace;
class cfgBase;
// Feature classes the ticket's accessors answer (ticket_features.inc).
class ptDocumentPageRanges;
class ptInputBin;
class ptMediaSize;
class ptMediaType;
class ptDocOCMData;
class ptDuplex;
class ptCollate;
class ptChoice;
class ptPageOutputColor;
class ptPagePoster;
class ptPageScaling;
class ptOrvCover;
class ptDocumentInterleaves;
class ptPageSourceColorProfile;
class ptPageDeviceColorSpaceUsage;
class ptPageBlendColorSpace;
class ptBinding;
class ptNUp;
class ptDocumentOverlay;
class ptPageWatermark;

inline constexpr ptFeatureId ptFeatureSlots = ptFeatureCount;  // ids 0 to 60
inline constexpr uint32_t ptNsPsk = 5;   // print-schema keywords
inline constexpr uint32_t ptNsOrv = 11;  // the private keyword namespace

// Thrown by the constructors. Code 4 makes the digest drop the feature; any other rejects the ticket.
struct ptException {
  enum : uint32_t { invalid = 1, otherNamespace = 4, copyFailed = 5 };
  uint32_t code;
};

class ptElement {
 public:
  explicit ptElement(ptFeatureId id) : m_id(id) {}
  virtual ~ptElement();
  ptElement(const ptElement&) = delete;
  ptElement& operator=(const ptElement&) = delete;

  // A new object of the same class whose parameter holds point into `target`.
  virtual ptElement* clone(ptTicket& target) const = 0;
  // The feature's local name (constant, never freed).
  virtual const char16_t* keyword() const = 0;
  // A new unattached DOM subtree for the feature (the caller owns it), or null.
  virtual ptNode* toFeature(xmlNamespaceTbl& table) const = 0;
  // Builds the subtree and walks it through the writer; parameter features write nothing.
  virtual bool write(xmlWriter& writer, ptTicket& ticket) const;

  ptFeatureId id() const { return m_id; }

 protected:
  ptFeatureId m_id;
};

// One counted reference on a ParameterInit of the ticket's DOM. Letting go of the last reference unlinks
// and deletes the node.
class ptParamHold {
 public:
  ptParamHold() = default;
  ~ptParamHold() { release(); }
  ptParamHold(const ptParamHold&) = delete;
  ptParamHold& operator=(const ptParamHold&) = delete;

  void acquire(ptNode* node);  // counts one reference
  void release();
  // Rebinds to the same-named top-level ParameterInit of `target`; ptException 1 when it has none, or,
  // with `copyMissing`, appends a copy of the source node to the target's DOM.
  void rebind(const ptParamHold& source, ptTicket& target, bool copyMissing = false);

  ptNode* node() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }
  int32_t value() const;         // the node's current integer Value (0 when it has none)
  void setValue(int32_t value);  // overwrites the node's integer Value

 private:
  ptNode* m_node = nullptr;  // a ParameterInit
};

// Parameter features keep their node in the ticket's DOM, so they rebuild and write nothing.
class ptParamElement : public ptElement {
 public:
  using ptElement::ptElement;
  ptNode* toFeature(xmlNamespaceTbl&) const override { return nullptr; }
  bool write(xmlWriter&, ptTicket&) const override { return true; }
  const ptParamHold& param() const { return m_param; }
  ptParamHold& param() { return m_param; }

 protected:
  ptParamHold m_param;
};
