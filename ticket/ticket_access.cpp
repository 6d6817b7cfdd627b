// The ticket's accessors and setters over the typed-feature slots.
#include <new>

#include "foundation/core/error_log.h"
#include "ticket/feature_choice.h"
#include "ticket/feature_cmddata.h"
#include "ticket/feature_color.h"
#include "ticket/feature_layout.h"
#include "ticket/feature_media.h"
#include "ticket/feature_overlay.h"
#include "ticket/feature_page.h"
#include "ticket/feature_sheets.h"
#include "ticket/feature_params.h"
#include "ticket/feature_table.h"
#include "ticket/feature_values.h"
#include "ticket/feature_watermark.h"
#include "ticket/ticket.h"

namespace {

// The cast is unchecked: the caller must name a type that matches what is stored under that id. An
// empty slot comes back as null, which callers test for or pass on. The id indexes the array
// directly, so it must be below ptFeatureCount.
template <class T>
const T* slotAs(const ptTicket& t, ptFeatureId id) {
  return static_cast<const T*>(t.features[id]);
}

// An absent feature and one with code 0 both read as false; a caller that must tell them apart has
// to look at the slot itself.
bool codeSet(const ptTicket& t, ptFeatureId id) {
  const ptChoice* c = slotAs<ptChoice>(t, id);
  return c && c->code() != 0;
}

// A missing feature counts as one copy. A stored count is passed through ptCopyCountEffective
// here, at reading time, so the feature keeps the raw number.
uint32_t copies(const ptTicket& t, ptFeatureId id) {
  const ptCopyCount* c = slotAs<ptCopyCount>(t, id);
  return c ? ptCopyCountEffective(c->count()) : 1u;
}

}  // namespace

// Unlike the direct slot reads elsewhere, this one accepts an id outside the table and answers
// null for it.
ptElement* ptTicket::featureSlot(ptFeatureId id) const { return id < ptFeatureCount ? features[id] : nullptr; }

// Takes ownership of the feature and deletes the one it displaces; null just empties the slot. The
// id is not range-checked, and the feature must not be the one already in the slot, since that
// object is deleted.
void ptTicket::replaceSlot(ptFeatureId id, ptElement* feature) {
  ptElement* old = features[id];
  features[id] = feature;
  delete old;
}

// The document binding wins over the job binding, the reverse of the order in getNUp() and
// getDuplex().
const ptBinding* ptTicket::getBinding() const {
  if (features[ptIdDocumentBinding]) return slotAs<ptBinding>(*this, ptIdDocumentBinding);
  return slotAs<ptBinding>(*this, ptIdJobBindAllDocuments);
}

// Looks at the document slot alone, so it can answer false while getBinding() returns a job
// binding.
bool ptTicket::isBooklet() const {
  const ptBinding* b = slotAs<ptBinding>(*this, ptIdDocumentBinding);
  return b && b->isBooklet();
}

const ptNUp* ptTicket::getNUp() const {
  if (features[ptIdJobNUpAllDocumentsContiguously]) return slotAs<ptNUp>(*this, ptIdJobNUpAllDocumentsContiguously);
  return slotAs<ptNUp>(*this, ptIdDocumentNUp);
}

bool ptTicket::isBlackText() const { return codeSet(*this, ptIdPageBlackText); }
bool ptTicket::isForceFrontSide() const { return codeSet(*this, ptIdPageForceFrontSide); }
bool ptTicket::isBorderless() const { return codeSet(*this, ptIdPageBorderless); }
bool ptTicket::isRotate180() const { return codeSet(*this, ptIdPageRotate180); }
const ptChoice* ptTicket::getMirrorImage() const { return slotAs<ptChoice>(*this, ptIdPageMirrorImage); }

// Answers whether the feature is present, not whether its code is non-zero: a stored code 0 gives
// true. Without the feature, *code is left untouched.
bool ptTicket::getOrientation(uint32_t* code) const {
  const ptChoice* o = slotAs<ptChoice>(*this, ptIdPageOrientation);
  if (!o) return false;
  *code = o->code();
  return true;
}

const ptPageOutputColor* ptTicket::getOutputColor() const {
  return slotAs<ptPageOutputColor>(*this, ptIdPageOutputColor);
}
const ptDocumentOverlay* ptTicket::getOverlay() const { return slotAs<ptDocumentOverlay>(*this, ptIdDocumentOverlay); }
const ptPageWatermark* ptTicket::getWatermark() const { return slotAs<ptPageWatermark>(*this, ptIdPageWatermark); }
const ptPagePoster* ptTicket::getPoster() const { return slotAs<ptPagePoster>(*this, ptIdPagePoster); }
const ptPageScaling* ptTicket::getScaling() const { return slotAs<ptPageScaling>(*this, ptIdPageScaling); }
const ptPageSourceColorProfile* ptTicket::getSourceColorProfile() const {
  return slotAs<ptPageSourceColorProfile>(*this, ptIdPageSourceColorProfile);
}
const ptPageDeviceColorSpaceUsage* ptTicket::getDeviceColorSpaceUsage() const {
  return slotAs<ptPageDeviceColorSpaceUsage>(*this, ptIdPageDeviceColorSpaceUsage);
}
const ptPageBlendColorSpace* ptTicket::getBlendColorSpace() const {
  return slotAs<ptPageBlendColorSpace>(*this, ptIdPageBlendColorSpace);
}

// Both outputs stay untouched on false, so the caller must test the result before using them.
bool ptTicket::getResolution(int32_t* x, int32_t* y) const {
  const ptPageResolution* r = slotAs<ptPageResolution>(*this, ptIdPageResolution);
  if (!r) return false;
  *x = r->x();
  *y = r->y();
  return true;
}

const ptOrvCover* ptTicket::getCoverBack() const { return slotAs<ptOrvCover>(*this, ptIdDocumentCoverBack); }
const ptOrvCover* ptTicket::getDocumentCoverFront() const {
  return slotAs<ptOrvCover>(*this, ptIdDocumentCoverFront);
}
const ptDocumentInterleaves* ptTicket::getInterleaves() const {
  return slotAs<ptDocumentInterleaves>(*this, ptIdDocumentInterleaves);
}

bool ptTicket::isDocumentCollated() const { return codeSet(*this, ptIdDocumentCollate); }
bool ptTicket::isJobCollated() const { return codeSet(*this, ptIdJobCollateAllDocuments); }
bool ptTicket::isReverseOrder() const { return codeSet(*this, ptIdJobPageOrder); }

// The three copy counts are read independently; none falls back to another level or is multiplied
// by it.
uint32_t ptTicket::getDocumentCopies() const { return copies(*this, ptIdDocumentCopiesAllPages); }
uint32_t ptTicket::getJobCopies() const { return copies(*this, ptIdJobCopiesAllDocuments); }
uint32_t ptTicket::getPageCopies() const { return copies(*this, ptIdPageCopies); }

namespace {
// T matters only when the slot is empty and a feature has to be built; an existing one is changed
// through the ptCopyCount base.
template <class T>
bool setCopies(ptTicket& t, ptFeatureId id, int32_t n) {
  if (ptElement* e = t.features[id]) {
    // Changing the count in place keeps the object alive, so pointers to it already handed out
    // stay valid.
    static_cast<ptCopyCount*>(e)->setCount(n);
    return true;
  }
  try {
    // If allocation or the constructor throws, the assignment never happens and the slot stays
    // null.
    t.features[id] = new T(t, n);
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool ptTicket::setDocumentCopies(int32_t n) { return setCopies<ptDocumentCopyCount>(*this, ptIdDocumentCopiesAllPages, n); }
bool ptTicket::setJobCopies(int32_t n) { return setCopies<ptJobCopyCount>(*this, ptIdJobCopiesAllDocuments, n); }
bool ptTicket::setPageCopies(int32_t n) { return setCopies<ptPageCopyCount>(*this, ptIdPageCopies, n); }

const ptDocumentPageRanges* ptTicket::getPageRanges() const {
  return slotAs<ptDocumentPageRanges>(*this, ptIdDocumentPageRanges);
}

// The job feature alone decides when present.
uint32_t ptTicket::getDuplex() const {
  // Presence decides, not the value: a job feature with code 0 returns 0 here even when the
  // document feature holds 1.
  if (const ptDuplex* d = slotAs<ptDuplex>(*this, ptIdJobDuplexAllDocumentsContiguously)) return d->code();
  if (const ptDuplex* d = slotAs<ptDuplex>(*this, ptIdDocumentDuplex)) return d->code();
  return 0;
}
bool ptTicket::isDuplex() const { return getDuplex() != 0; }

const ptInputBin* ptTicket::getInputBin() const {
  // The order is the precedence: page, then document, then job. setInputBin() and
  // setInputBinIndex() fill the page slot, so what they store is found first.
  for (ptFeatureId id : {ptIdPageInputBin, ptIdDocumentInputBin, ptIdJobInputBin})
    if (features[id]) return slotAs<ptInputBin>(*this, id);
  return nullptr;
}

const char16_t* ptTicket::getQadPrinterAddress() const {
  const ptJobQadPrinterAddress* a = slotAs<ptJobQadPrinterAddress>(*this, ptIdJobQadPrinterAddress);
  return a ? a->address() : nullptr;
}

bool ptTicket::getMediaSize(int32_t* width, int32_t* height) const {
  const ptMediaSize* m = slotAs<ptMediaSize>(*this, ptIdPageMediaSize);
  if (!m) return false;
  m->getSize(width, height);
  return true;
}

const ptMediaType* ptTicket::getMediaType() const { return slotAs<ptMediaType>(*this, ptIdPageMediaType); }

// Index 0 is the start data, 1 the sheet data and 2 the end data; 3 and above give null.
const ptDocOCMData* ptTicket::getOCMData(uint32_t which) const {
  static constexpr ptFeatureId kIds[3] = {ptIdDocumentStartOCMData, ptIdDocumentSheetOCMData, ptIdDocumentEndOCMData};
  return which < 3 ? slotAs<ptDocOCMData>(*this, kIds[which]) : nullptr;
}

// Reads from the DOM nodes kept in root, not from the typed slots. Null means there is no such
// node or its value is not a string; a string value without text gives an empty string instead.
// The returned pointer is the value's own text, not a copy, so the caller must not free it.
const char16_t* ptTicket::domString(uint32_t kind, uint32_t nsIndex, const char16_t* local) const {
  xmlName_t name;
  name.init(local, namespaceAt(nsIndex), false);
  // namespaceAt() gives none for an index past the table, and without a namespace the name cannot
  // be matched properly.
  if (!name.ns) return nullptr;
  const ptNode* node = root.findChild(name, kind);
  const ptValue* v = node ? node->getValue() : nullptr;
  // The type must be checked before the cast below, because a node may hold another kind of value.
  if (!v || v->type != ptValue::typeString) return nullptr;
  const char16_t* text = static_cast<const ptValueString*>(v)->text;
  return text ? text : u"";
}

const char16_t* ptTicket::getDocumentComment() const {
  return domString(ptNode::kindProperty, ptNsOrv, u"DocumentComment");
}
const char16_t* ptTicket::getDocumentName() const { return domString(ptNode::kindProperty, ptNsPsk, u"DocumentName"); }
const char16_t* ptTicket::getJobName() const { return domString(ptNode::kindProperty, ptNsPsk, u"JobName"); }
// The job comment is looked up among the ParameterInit nodes, unlike the other three strings,
// which are properties.
const char16_t* ptTicket::getJobComment() const {
  return domString(ptNode::kindParameterInit, ptNsPsk, u"JobComment");
}

// ---- Setters: each answers false only when memory ran out (the slot is then empty) --------------

namespace {
// The new feature is made before the old one goes, so a setter may be handed the feature it replaces.
template <class F>
bool replaceWith(ptTicket& t, ptFeatureId id, F make) {
  // Stays null when make() throws, so a failed call still removes the old feature and leaves the
  // slot empty rather than keeping the earlier setting.
  ptElement* made = nullptr;
  bool ok = true;
  try {
    made = make();
  } catch (...) {
    ok = false;
  }
  // The slot is read only after make() has run, and the old feature is deleted last, because
  // make() may still be copying from it.
  ptElement* old = t.features[id];
  t.features[id] = made;
  delete old;
  return ok;
}
}  // namespace

// Makes a page-level copy whatever level the source came from. Null empties the page slot and
// answers true, after which getInputBin() falls back to the document or job bin.
bool ptTicket::setInputBin(const ptInputBin* bin) {
  return replaceWith(*this, ptIdPageInputBin,
                     [&]() -> ptElement* { return bin ? new ptPageInputBin(*bin, *this) : nullptr; });
}

// Null clears the setting and counts as success; getMediaSize() then answers false.
bool ptTicket::setMediaSize(const ptMediaSize* size) {
  return replaceWith(*this, ptIdPageMediaSize,
                     [&]() -> ptElement* { return size ? new ptPageMediaSize(*size, *this) : nullptr; });
}

bool ptTicket::setMediaType(const ptMediaType* type) {
  return replaceWith(*this, ptIdPageMediaType,
                     [&]() -> ptElement* { return type ? new ptPageMediaType(*type, *this) : nullptr; });
}

// Replaces the whole page bin with one built from the index, so nothing from an earlier bin
// carries over.
bool ptTicket::setInputBinIndex(int32_t index) {
  return replaceWith(*this, ptIdPageInputBin,
                     [&]() -> ptElement* { return new ptPageInputBin(ptFromValue{}, *this, index); });
}

bool ptTicket::setMediaTypeName(const char16_t* text) {
  return replaceWith(*this, ptIdPageMediaType,
                     [&]() -> ptElement* { return new ptPageMediaType(ptFromValue{}, *this, text); });
}

// Takes thousandths of an inch and stores microns, at 25.4 microns per mil: 8500 by 11000 becomes
// 215900 by 279400.
bool ptTicket::setCustomMediaSize(int32_t width, int32_t height) {
  return replaceWith(*this, ptIdPageMediaSize, [&]() -> ptElement* {
    return new ptPageMediaSize(*this, ptMilsToMicrons(width), ptMilsToMicrons(height));
  });
}

// Off is stored as an empty slot, not as a feature with code 0; isForceFrontSide() reads false
// either way.
bool ptTicket::setForceFrontSide(bool on) {
  return replaceWith(*this, ptIdPageForceFrontSide, [&]() -> ptElement* { return on ? new ptPageForceFront(1u) : nullptr; });
}

// An existing feature is updated in place, so pointers to it stay valid; only an empty slot goes
// through replaceWith(). Code 0 is stored like any other code and does not clear the setting.
bool ptTicket::setOrientation(uint32_t code) {
  if (auto* o = static_cast<ptChoice*>(features[ptIdPageOrientation])) {
    o->setCode(code);
    return true;
  }
  return replaceWith(*this, ptIdPageOrientation, [&]() -> ptElement* { return new ptPageOrientation(code); });
}
