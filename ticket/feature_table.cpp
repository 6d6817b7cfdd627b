#include "ticket/feature_table.h"

#include "config/cfg_base.h"
#include "ticket/feature_choice.h"
#include "ticket/feature_cmddata.h"
#include "ticket/feature_color.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_layout.h"
#include "ticket/feature_media.h"
#include "ticket/feature_overlay.h"
#include "ticket/feature_page.h"
#include "ticket/feature_sheets.h"
#include "ticket/feature_params.h"
#include "ticket/feature_watermark.h"

namespace {

template <class T>
ptElement* make(ptTicket& ticket, ptNode* node, uint32_t) {
  return new T(ticket, node);
}
template <class T>
ptElement* makeNumbered(ptTicket& ticket, ptNode* node, uint32_t number) {
  return new T(ticket, node, number);
}

ptElement* makeWatermark(ptTicket& ticket, ptNode* node, uint32_t) {
  return ptPageWatermark::create(ticket, node, ptNsPsk, true);
}

using S = ptSourceKind;
using V = ptValueKind;
using D = ptDeviceRule;
constexpr uint32_t psk = ptNsPsk;
constexpr uint32_t orv = ptNsOrv;

}  // namespace

// clang-format off
const ptFeatureInfo ptFeatureTable[ptFeatureSlots] = {
  { 0, u"DocumentBinding",                         psk, S::feature,       V::structured, 0, D::binding,          nullptr,                 ptFeatureUnknown, make<ptDocumentBinding>},
  { 1, u"DocumentCollate",                         psk, S::feature,       V::code,       0, D::onSwitch,         &cfgBase::docCollate,    ptFeatureUnknown, make<ptDocumentCollate>},
  { 2, u"DocumentCopiesAllPages",                  psk, S::parameterInit, V::count,      1, D::onSwitch,         &cfgBase::docCopyCount,  ptFeatureUnknown, make<ptDocumentCopyCount>},
  { 3, u"DocumentCoverBack",                       orv, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::orvCovers,     ptFeatureUnknown, make<ptOrvDocumentCoverBack>},
  { 4, u"DocumentCoverFront",                      orv, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::orvCovers,     ptFeatureUnknown, make<ptOrvDocumentCoverFront>},
  { 5, u"DocumentPageRanges",                      psk, S::parameterInit, V::ranges,     0, D::onSwitch,         &cfgBase::pageRanges,    ptFeatureUnknown, make<ptDocumentPageRanges>},
  { 6, u"DocumentDuplex",                          psk, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentDuplex>},
  { 7, u"DocumentNUp",                             psk, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::nUp,           ptFeatureUnknown, make<ptDocumentNUp>},
  { 8, u"DocumentInterleaves",                     orv, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::interleaves,   ptFeatureUnknown, make<ptDocumentInterleaves>},
  { 9, u"DocumentInputBin",                        psk, S::feature,       V::inputBin,   0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentInputBin>},
  {10, u"DocumentOverlay",                         orv, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::overlays,      ptFeatureUnknown, make<ptDocumentOverlay>},
  {11, u"JobBindAllDocuments",                     psk, S::feature,       V::structured, 0, D::binding,          nullptr,                 ptFeatureUnknown, make<ptJobBinding>},
  {12, u"JobCollateAllDocuments",                  psk, S::feature,       V::code,       0, D::onSwitch,         &cfgBase::jobCollate,    1,                make<ptJobCollate>},
  {13, u"JobCopiesAllDocuments",                   psk, S::parameterInit, V::count,      1, D::onSwitch,         &cfgBase::jobCopyCount,  ptFeatureUnknown, make<ptJobCopyCount>},
  {14, u"JobDuplexAllDocumentsContiguously",       psk, S::feature,       V::code,       0, D::keep,             nullptr,                 6,                make<ptJobDuplex>},
  {15, u"JobInputBin",                             psk, S::feature,       V::inputBin,   0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptJobInputBin>},
  {16, u"JobNUpAllDocumentsContiguously",          psk, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::nUp,           7,                make<ptJobNUp>},
  {17, u"JobPageOrder",                            psk, S::feature,       V::code,       0, D::onSwitch,         &cfgBase::pageOrder,     ptFeatureUnknown, make<ptJobPageOrder>},
  {18, u"JobQadPrinterAddress",                    orv, S::property,      V::text,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptJobQadPrinterAddress>},
  {19, u"PageBlackText",                           orv, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageBlackText>},
  {20, u"PageCopies",                              psk, S::parameterInit, V::count,      1, D::onSwitch,         &cfgBase::pageCopyCount, ptFeatureUnknown, make<ptPageCopyCount>},
  {21, u"PageDeviceFontSubstitution",              psk, S::feature,       V::code,       0, D::fontSubstitution, nullptr,                 ptFeatureUnknown, make<ptPageDeviceFontSub>},
  {22, u"PageForceFrontSide",                      psk, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageForceFront>},
  {23, u"PageInputBin",                            psk, S::feature,       V::inputBin,   0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageInputBin>},
  {24, u"PageMediaSize",                           psk, S::feature,       V::mediaSize,  0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageMediaSize>},
  {25, u"PageMediaType",                           psk, S::feature,       V::mediaType,  0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageMediaType>},
  {26, u"PageOrientation",                         psk, S::feature,       V::code,       0, D::onSwitch,         &cfgBase::noOrient,      ptFeatureUnknown, make<ptPageOrientation>},
  {27, u"PageOutputColor",                         psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageOutputColor>},
  {28, u"PagePoster",                              psk, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::poster,        ptFeatureUnknown, make<ptPagePoster>},
  {29, u"PageResolution",                          psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageResolution>},
  {30, u"PageScaling",                             psk, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::scaling,       ptFeatureUnknown, make<ptPageScaling>},
  {31, u"PageWatermark",                           psk, S::feature,       V::structured, 0, D::onSwitch,         &cfgBase::watermarks,    ptFeatureUnknown, makeWatermark},
  {32, u"PageSourceColorProfile",                  psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageSourceColorProfile>},
  {33, u"PageDeviceColorSpaceUsage",               psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageDeviceColorSpaceUsage>},
  {34, u"PageDestinationColorProfile",             psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageDestinationColorProfile>},
  {35, u"PageBlendColorSpace",                     psk, S::feature,       V::structured, 0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageBlendColorSpace>},
  {36, u"PageBorderless",                          psk, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageBorderless>},
  {37, u"PageMirrorImage",                         psk, S::feature,       V::code,       0, D::onSwitch,         &cfgBase::mirrorImage,   ptFeatureUnknown, make<ptPageMirrorImage>},
  {38, u"PageRotate180",                           orv, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageRotate180>},
  {39, u"DocumentMediaException%d",                orv, S::numbered,      V::structured, 0, D::exceptions,       &cfgBase::exceptions,    ptFeatureUnknown, makeNumbered<ptMediaException>},
  {40, u"DocumentBlankSheetException%d",           orv, S::numbered,      V::structured, 0, D::exceptions,       &cfgBase::exceptions,    ptFeatureUnknown, makeNumbered<ptBlankException>},
  {41, u"DocumentWatermarkException%d",            orv, S::numbered,      V::structured, 0, D::exceptions,       &cfgBase::exceptions,    ptFeatureUnknown, makeNumbered<ptWatermarkException>},
  {42, u"DocumentOverlayException%d",              orv, S::numbered,      V::structured, 0, D::exceptions,       &cfgBase::exceptions,    ptFeatureUnknown, makeNumbered<ptOverlayException>},
  {43, u"PageNegativeImage",                       psk, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPageNegativeImage>},
  {44, u"DocumentPSFormat",                        orv, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocFormat>},
  {45, u"DocumentPSContrast",                      orv, S::parameterInit, V::integer,    0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocContrast>},
  {46, u"DocumentPSBrightness",                    orv, S::parameterInit, V::integer,    0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocBrightness>},
  {47, u"DocumentPSHalftoneFrequency",             orv, S::parameterInit, V::integer,    0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocHalftoneFrequency>},
  {48, u"DocumentPSHalftoneAngle",                 orv, S::parameterInit, V::integer,    0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocHalftoneAngle>},
  {49, u"DocumentPSControlD",                      orv, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocControlD>},
  {50, u"DocumentPSErrorPage",                     orv, S::feature,       V::code,       0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptPsDocErrorPage>},
  {51, u"DocumentStartPJL",                        orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentStartPJL>},
  {52, u"DocumentEndPJL",                          orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentEndPJL>},
  {53, u"DocumentStartColorCorrectionCommands",    orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentStartCCCmds>},
  {54, u"DocumentPageColorCorrectionCommands",     orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentPageCCCmds>},
  {55, u"DocumentTextColorCorrectionCommands",     orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentTextCCCmds>},
  {56, u"DocumentImageColorCorrectionCommands",    orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentImageCCCmds>},
  {57, u"DocumentGraphicsColorCorrectionCommands", orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentGraphicsCCCmds>},
  {58, u"DocumentEndOCMData",                      orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentEndOCMData>},
  {59, u"DocumentSheetOCMData",                    orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentSheetOCMData>},
  {60, u"DocumentStartOCMData",                    orv, S::property,      V::lines,      0, D::keep,             nullptr,                 ptFeatureUnknown, make<ptDocumentStartOCMData>},
};
// clang-format on

ptElement* ptFeatureCreate(ptTicket& ticket, ptFeatureId id, ptNode* node, uint32_t number) {
  if (id >= ptFeatureSlots) return nullptr;
  const ptFeatureInfo& info = ptFeatureTable[id];
  if (!info.create) return nullptr;
  ptElement* feature = info.create(ticket, node, number);
  if (id >= ptIdPageSourceColorProfile && id <= ptIdPageBlendColorSpace) ptRelateColorProfiles(ticket, *feature);
  return feature;
}
