#include "config/cfg_upd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "config/cfg_imageable.h"
#include "config/cfg_paper.h"
#include "config/cfg_reader.h"
#include "config/cfg_switch.h"
#include "config/cfg_values.h"
#include "foundation/core/checked.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "platform/pal.h"

namespace {

constexpr uint32_t kPathUnits = 260;

bool enabled(const xmlAttributes& a) { return cfgEquals(cfgAttr(a, u"Enable"), u"true"); }

// The file only ever turns a switch on.
void turnOn(bool& target, const xmlAttributes& a) {
  if (enabled(a)) target = true;
}

bool requiredUnsigned(const xmlAttributes& a, const char16_t* name, uint32_t& target) {
  uint32_t v = 0;
  const bool ok = cfgParseUnsigned(cfgAttr(a, name), v);
  target = v;
  return ok;
}

bool requiredReal(const xmlAttributes& a, const char16_t* name, float& target) {
  return cfgParseReal(cfgAttr(a, name), target);  // 0 when missing or malformed
}

// A word attribute that must be one of `words`; the target keeps its value otherwise.
template <size_t N>
bool requiredWord(const xmlAttributes& a, const char16_t* name, const char16_t* const (&words)[N], int32_t& target) {
  const int v = cfgParseWord(cfgAttr(a, name), words, static_cast<int>(N));
  if (v < 0) return false;
  target = v;
  return true;
}

bool isXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

const char16_t* const kImageTransform[] = {u"NearestNeighbor", u"Bilinear", u"Bicubic"};

}  // namespace

cfgUPDF2::cfgUPDF2(const char16_t* fileName, const char16_t* printerName, Handle printer, Handle token,
                   const cfgOverrides* overrides)
    : cfgBase(cfgSettings::updDefaults(), printerName, printer, token, overrides),
      m_printerSubs("cmnHash<class cfgFontSub,wchar_t *>::cmnHash"),
      m_fileSubs("cmnHash<class cfgFontSub,wchar_t *>::cmnHash") {
  m_physicalKiB = cfgPhysicalMemoryKiB("cfgUPDF2::cfgUPDF2");

  char16_t name[kPathUnits];
  if (cmnFileTempStream::makeName(name, kPathUnits, u"orvFntMets") != 0)
    throw cmnException("cfgUPDF2::cfgUPDF2", "Unable to create temp file name.");
  HANDLE h = INVALID_HANDLE_VALUE;
  if (palFileOpenW(name, PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS | PAL_OPEN_PRIVATE, &h) != 0)
    throw cmnException("cfgUPDF2::cfgUPDF2", "Unable to open create temp file: %ls", static_cast<const char16_t*>(name));
  m_metricsFile = name;
  if (palHandleClose(h) != 0) {
    palFileDeleteW(name);
    throw cmnException("cfgUPDF2::cfgUPDF2", "Unable to close temp file: %ls", static_cast<const char16_t*>(name));
  }

  try {
    if (fileName && *fileName) cfgParseFile(fileName, *this, xmlReader::flagNoComments, "cfgUPDF2::cfgUPDF2");
    if (printer) {
      cfgDriverInfo info = cfgInfoLoad(printer, token, "cfgUPDF2::infoLoad");
      m_dataFile.assign(info.dataFile.data(), info.dataFile.length());
      if (info.haveOffset) m_driverFontMetricsOffset = info.fontMetricsOffset;
      if (info.haveMemory) m_set.resourceMemoryLimit = info.resourceMemoryLimit;
      cfgDevFontsLoad(printer, token, "cfgUPDF2::devFontsLoad",
                      [this](const char16_t* face, const char16_t* sub) { m_printerSubs.add(face, sub); });
      m_paperOffsets = cfgPaperOfsLoad(printer, token, "cfgUPDF2::paperOfsLoad");
    }
  } catch (...) {
    palFileDeleteW(m_metricsFile.c_str());
    throw;
  }
}

cfgUPDF2::~cfgUPDF2() { palFileDeleteW(m_metricsFile.c_str()); }  // a failure to delete is ignored

// ---- Element tree ----------------------------------------------------------------------------

int cfgUPDF2::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                           void*) {
  try {
    if (m_skipping) {
      ++m_skipDepth;
      return 1;
    }
    if (m_stack.empty()) {
      if (cfgEquals(name.name, u"DeviceCapabilities")) push(stRoot);
      else skip();  // another document: ignored as a whole
      return 1;
    }
    return child(name.name, attributes);
  } catch (const std::exception&) {
    return 0;
  }
}

bool cfgUPDF2::endElement(const xmlName_t&, void*) {
  if (m_skipping) {
    if (--m_skipDepth == 0) m_skipping = false;
    return true;
  }
  if (m_stack.empty()) return false;
  if (m_stack.back() == stFontMetric) m_metricsText = false;
  m_stack.pop_back();
  return true;
}

int cfgUPDF2::child(const char16_t* name, const xmlAttributes& a) {
  const State top = static_cast<State>(m_stack.back());
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  bool ok = true;
  switch (top) {
    case stRoot:
      if (is(u"PrintCapabilities")) return push(stPrintCaps), 1;
      break;
    case stPrintCaps:
      if (is(u"Header")) return push(stHeader), 1;
      if (is(u"Features")) return push(stFeatures), 1;
      if (is(u"VendorExtension")) return push(stVendor), 1;
      break;
    case stHeader:
      if (is(u"VendorExtension")) return push(stVendor), 1;
      break;
    case stVendor:
      if (parentState() == stHeader && is(u"XpsFilterConfiguration")) return push(stFilterConfig), 1;
      if (parentState() == stPrintCaps && is(u"DeviceFonts")) return push(stDeviceFonts), 1;
      break;
    case stFilterConfig:
      if (is(u"General")) return push(stGeneral), 1;
      if (is(u"Cim")) return m_set.backendKind = 1, push(stCim), 1;
      if (is(u"Csc")) return m_set.backendKind = 0, push(stCsc), 1;
      if (is(u"Cps")) return m_set.backendKind = 2, push(stCps), 1;
      if (is(u"Cxl")) return m_set.backendKind = 3, push(stCxl), 1;
      break;
    case stGeneral:
      if (is(u"Features")) return push(stFeatures), 1;
      if (is(u"Memory")) return push(stMemory), 1;
      if (is(u"Optimizations")) return push(stOptimizations), 1;
      if (is(u"Options")) return push(stOptions), 1;
      if (is(u"Rendering")) return push(stRendering), 1;
      break;
    case stCim:
      if (is(u"Options")) return push(stOptions), 1;
      break;
    case stCsc:
    case stCps:
    case stCxl:
      if (is(u"Options")) return push(stOptions), 1;
      if (is(u"Optimizations")) return push(stOptimizations), 1;
      break;
    case stFeatures:
      if (parentState() == stPrintCaps) {
        if (is(u"MediaSize")) return push(stMediaSize), 1;
        if (is(u"PrinterResolution")) {
          if (const char16_t* def = cfgAttr(a, u"DefaultSetting")) {
            m_defaultResolution = def;
            m_haveDefaultResolution = true;
          }
          return push(stResolution), 1;
        }
      } else if (parentState() == stGeneral) {
        ok = generalFeature(name, a);
      }
      break;
    case stMediaSize:
      if (is(u"MediaSizeRecord")) mediaRecord(a);
      break;
    case stResolution:
      if (is(u"PrinterResolutionRecord")) resolutionRecord(a);
      break;
    case stDeviceFonts:
      if (is(u"DeviceFontMetrics")) return push(stFontMetrics), 1;
      if (is(u"FontSubstitutions")) return push(stFontSubs), 1;
      if (is(u"DeviceFontList")) return push(stFontList), 1;
      break;
    case stFontMetrics:
      if (is(u"DeviceFontMetric")) {
        push(stFontMetric);
        if (cfgEquals(cfgAttr(a, u"OperatingSystem"), u"WINDOWS-NT-4")) m_metricsText = true;
        return 1;
      }
      break;
    case stFontMetric:
      break;
    case stFontSubs:
      if (is(u"FontSubstitution")) substitutionRecord(a);
      break;
    case stFontList:
      if (is(u"DeviceFont")) deviceFontRecord(a);
      break;
    case stMemory:
      ok = memory(name, a);
      break;
    case stOptimizations:
      ok = parentState() == stGeneral ? generalOptimization(name, a) : backendOptimization(parentState(), name, a);
      break;
    case stOptions:
      ok = parentState() == stGeneral ? generalOption(name, a) : backendOption(parentState(), name, a);
      break;
    case stRendering:
      ok = rendering(name, a);
      break;
  }
  if (!ok) return 0;
  skip();  // settings, records and unknown elements are passed over with their content
  return 1;
}

// ---- Group readers ---------------------------------------------------------------------------

bool cfgUPDF2::generalFeature(const char16_t* name, const xmlAttributes& a) {
  if (bool cfgSettings::*field = cfgFeatureSwitch(name, true)) turnOn(m_set.*field, a);
  return true;
}

bool cfgUPDF2::generalOption(const char16_t* name, const xmlAttributes& a) {
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  if (is(u"DefaultPaperOffsets")) {
    const char16_t* const sides[] = {u"Left", u"Top", u"Right", u"Bottom"};
    for (int i = 0; i < 4; ++i)
      if (!requiredReal(a, sides[i], m_set.paperOffsets[i])) return false;
    return true;
  }
  if (is(u"DocumentRelationSearch")) {
    turnOn(m_set.documentRelationSearch, a);
    return requiredUnsigned(a, u"Distance", m_set.relationSearchDistance);
  }
  if (is(u"NUpMismatchRotate")) {
    turnOn(m_set.nUpMismatchRotate, a);
    int32_t angle = 0;
    const bool ok = cfgParseSigned(cfgAttr(a, u"Angle"), angle, true);
    m_set.nUpMismatchAngle = angle;
    return ok;
  }
  static const cfgSwitch kSwitches[] = {
      {u"CollectInsets", &cfgSettings::collectInsets},         {u"ObeyDiscards", &cfgSettings::obeyDiscards},
      {u"NUpEjectOnNewSize", &cfgSettings::nUpEjectOnNewSize}, {u"NUpScaleMedia", &cfgSettings::nUpScaleMedia},
      {u"NUpSingleLayout", &cfgSettings::nUpSingleLayout},     {u"WmZoom", &cfgSettings::wmZoom},
      {u"WmZoomClip", &cfgSettings::wmZoomClip},               {u"ErrorPages", &cfgSettings::errorPages},
      {u"CheckZipIntegrity", &cfgSettings::checkZipIntegrity}, {u"BackingDistribute", &cfgSettings::backingDistribute},
      {u"BackingDecode", &cfgSettings::backingDecode},
  };
  if (const cfgSwitch* s = cfgFindSwitch(kSwitches, name)) turnOn(m_set.*s->field, a);
  return true;
}

bool cfgUPDF2::generalOptimization(const char16_t* name, const xmlAttributes& a) {
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  if (is(u"FlattenStrokes")) return turnOn(m_set.flattenStrokes, a), true;
  if (is(u"FlattenOpacityMask")) return turnOn(m_set.flattenOpacityMask, a), true;
  if (is(u"FlattenOpacity")) return turnOn(m_set.flattenOpacity, a), true;
  const char16_t* const gradients[] = {u"FlattenLinearGradient", u"FlattenRadialGradient", u"FlattenCurves"};
  bool* const gradientSwitches[] = {&m_set.flattenLinearGradient, &m_set.flattenRadialGradient, &m_set.flattenCurves};
  for (int i = 0; i < 3; ++i) {
    if (!is(gradients[i])) continue;
    turnOn(*gradientSwitches[i], a);
    return requiredUnsigned(a, u"Granularity", m_set.flattenGranularity[i]);
  }
  if (is(u"FlattenThinStrokes")) {
    turnOn(m_set.flattenThinStrokes, a);
    if (!requiredReal(a, u"AbsoluteMin", m_set.thinStrokeMin)) return false;
    return requiredReal(a, u"AbsoluteMax", m_set.thinStrokeMax);
  }
  // Switches with a required "Threshold".
  static const struct {
    const char16_t* name;
    bool cfgSettings::*field;
    float cfgSettings::*threshold;
  } kThresholds[] = {
      {u"FlattenTinyTilesImg", &cfgSettings::flattenTinyTilesImg, &cfgSettings::tinyTilesImgThreshold},
      {u"FlattenTinyTilesVisBrush", &cfgSettings::flattenTinyTilesVisBrush, &cfgSettings::tinyTilesVisBrushThreshold},
      {u"GlyphsGreek", &cfgSettings::glyphsGreek, &cfgSettings::glyphsGreekThreshold},
      {u"GlyphsVectorize", &cfgSettings::glyphsVectorize, &cfgSettings::glyphsVectorizeThreshold},
  };
  for (const auto& t : kThresholds) {
    if (!is(t.name)) continue;
    turnOn(m_set.*t.field, a);
    return requiredReal(a, u"Threshold", m_set.*t.threshold);
  }
  if (is(u"ConvertImages")) {
    turnOn(m_set.convertImages, a);
    const char16_t* const lists[] = {u"Wdp", u"Tiff", u"Png", u"Jpeg"};
    for (int kind = 0; kind < cfgImageKinds; ++kind)
      if (!cfgParseImageList(cfgAttr(a, lists[kind]), m_set.convertImagesFormat[kind])) return false;
    return true;
  }
  if (is(u"SplitTextWatermarks")) {
    if (!enabled(a)) m_set.splitTextWatermarks = false;  // the file can only switch it off
    return true;
  }
  return true;
}

bool cfgUPDF2::rendering(const char16_t* name, const xmlAttributes& a) {
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  if (is(u"Blend")) {
    const char16_t* const spaces[] = {u"sRGB", u"scRGB"};
    bool ok = requiredWord(a, u"ColorSpace", spaces, m_set.blendColorSpace);
    const char16_t* force = cfgAttr(a, u"Force");
    if (!force) return false;
    if (cfgEquals(force, u"true")) m_set.blendForce = true;
    return ok;
  }
  if (is(u"Glyphs")) {
    const char16_t* const rasterizers[] = {u"PELM", u"GDI"};
    bool ok = requiredWord(a, u"Rasterizer", rasterizers, m_set.glyphRasterizer);
    if (!requiredReal(a, u"BoldSimulationEmPercent", m_set.boldSimulationEmPercent)) return false;
    if (!requiredReal(a, u"ItalicSimulationShearDegrees", m_set.italicSimulationShearDegrees)) ok = false;
    return ok;
  }
  if (is(u"ImageTransform")) {
    const bool up = requiredWord(a, u"Upscale", kImageTransform, m_set.imageUpscale);
    const bool down = requiredWord(a, u"Downscale", kImageTransform, m_set.imageDownscale);
    return up && down;
  }
  if (is(u"ResourceDir")) {
    if (const char16_t* dir = cfgAttr(a, u"Dir")) {
      m_resourceDir = dir;
      if (m_resourceDir.size() > kPathUnits) m_resourceDir.resize(kPathUnits);
      m_haveResourceDir = true;
    }
    return true;
  }
  return true;
}

bool cfgUPDF2::memory(const char16_t* name, const xmlAttributes& a) {
  if (!cfgEquals(name, u"Scheme")) return true;
  uint32_t physical = 0;
  if (!cfgParseUnsigned(cfgAttr(a, u"Physical"), physical)) return false;
  if (physical < m_appliedPhysical || physical > m_physicalKiB) return true;  // not for this machine
  m_appliedPhysical = physical;
  if (!requiredUnsigned(a, u"Pool", m_set.memoryPool) || !requiredUnsigned(a, u"Band", m_set.bandSize) ||
      !requiredUnsigned(a, u"ColorNodes", m_set.colorNodes) ||
      !requiredUnsigned(a, u"TextureNodes", m_set.textureNodes) ||
      !requiredUnsigned(a, u"TexturePool", m_set.texturePool) ||
      !requiredUnsigned(a, u"Input", m_set.inputBufferSize) || !requiredUnsigned(a, u"Output", m_set.outputBufferSize))
    return false;
  m_set.memoryPool = cfgKibToBytes(m_set.memoryPool);
  m_set.bandSize = cfgKibToBytes(m_set.bandSize);
  m_set.texturePool = cfgKibToBytes(m_set.texturePool);
  return true;
}

bool cfgUPDF2::backendOption(State backend, const char16_t* name, const xmlAttributes& a) {
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  auto switches = [&](std::initializer_list<cfgSwitch> list) {
    if (const cfgSwitch* s = cfgFindSwitch({list.begin(), list.size()}, name)) turnOn(m_set.*s->field, a);
  };
  switch (backend) {
    case stCim:
      switches({{u"AsyncBanding", &cfgSettings::asyncBanding}});
      return true;
    case stCsc: {
      switches({{u"NoOrient", &cfgSettings::noOrient},
                {u"NoEmptyRels", &cfgSettings::noEmptyRels},
                {u"FormattedXml", &cfgSettings::formattedXml},
                {u"LastRef", &cfgSettings::lastRef},
                {u"ArchiveLateHeaders", &cfgSettings::archiveLateHeaders}});
      if (is(u"ResourceMgmt")) {
        const char16_t* type = cfgAttr(a, u"Type");
        if (cfgEquals(type, u"None")) return m_set.resourceMgmtType = 0, true;
        if (cfgEquals(type, u"Global")) return m_set.resourceMgmtType = 2, true;
        if (!cfgEquals(type, u"PageGroup")) return false;
        m_set.resourceMgmtType = 1;
        return requiredUnsigned(a, u"Size", m_set.resourceMgmtSize);
      }
      if (is(u"ArchiveCompression")) {
        const char16_t* markup = cfgAttr(a, u"Markup");
        const char16_t* images = cfgAttr(a, u"Images");
        const char16_t* fonts = cfgAttr(a, u"Fonts");
        if (cfgEquals(markup, u"true")) m_set.compressMarkup = true;
        if (cfgEquals(images, u"true")) m_set.compressImages = true;
        if (cfgEquals(fonts, u"true")) m_set.compressFonts = true;
        return markup && images && fonts;
      }
      if (is(u"ResourceMemoryLimit")) {
        uint32_t max = 0;
        const bool ok = cfgParseUnsigned(cfgAttr(a, u"Max"), max);
        m_set.resourceMemoryLimit = static_cast<int32_t>(max);
        return ok;
      }
      if (is(u"Interleave")) {
        const char16_t* const orders[] = {u"Before", u"After"};
        return requiredWord(a, u"Order", orders, m_set.interleaveOrder);
      }
      if (is(u"RenderMasking")) {
        const char16_t* const methods[] = {u"Brush", u"Image"};
        return requiredWord(a, u"Method", methods, m_set.renderMaskingMethod);
      }
      return true;
    }
    case stCps:
      switches({{u"ManualVertPos", &cfgSettings::manualVertPos},
                {u"ConvertCFFToType1", &cfgSettings::convertCffToType1},
                {u"FlattenJpeg", &cfgSettings::flattenJpeg},
                {u"NoBitmasks", &cfgSettings::noBitmasks},
                {u"DebugOutputBounds", &cfgSettings::debugOutputBounds},
                {u"DebugInvertRaster", &cfgSettings::debugInvertRaster},
                {u"DebugWriteBands", &cfgSettings::debugWriteBands}});
      if (is(u"MaxPathTiles")) {
        turnOn(m_set.maxPathTilesOn, a);
        return requiredUnsigned(a, u"MaxTiles", m_set.maxPathTiles);
      }
      if (is(u"MaxGlyphTiles")) {
        turnOn(m_set.maxGlyphTilesOn, a);
        return requiredUnsigned(a, u"MaxTiles", m_set.maxGlyphTiles);
      }
      return true;
    case stCxl:
      switches({{u"NoBitmasks", &cfgSettings::noBitmasks2},
                {u"DebugInvertRaster", &cfgSettings::debugInvertRaster2},
                {u"DebugOutputBounds", &cfgSettings::debugOutputBounds2},
                {u"DebugWriteBands", &cfgSettings::debugWriteBands2}});
      return true;
    default:
      return true;
  }
}

bool cfgUPDF2::backendOptimization(State backend, const char16_t* name, const xmlAttributes& a) {
  auto is = [name](const char16_t* n) { return cfgEquals(name, n); };
  switch (backend) {
    case stCsc:
      if (is(u"FlattenPage")) turnOn(m_set.flattenPage, a);
      if (is(u"ScanlineCollection")) {
        turnOn(m_set.scanlineCollection, a);
        return requiredUnsigned(a, u"ScanThreshold", m_set.scanThreshold);
      }
      return true;
    case stCps:
      if (is(u"UseLZWCompression")) turnOn(m_set.useLzwCompression, a);
      if (is(u"NoDataNewlines")) turnOn(m_set.noDataNewlines, a);
      return true;
    case stCxl:
      if (is(u"JpegCompression")) {
        turnOn(m_set.jpegCompression, a);
        return requiredUnsigned(a, u"Level", m_set.jpegLevel);
      }
      return true;
    default:
      return true;
  }
}

// ---- Records (a malformed record is left out) ------------------------------------------------

void cfgUPDF2::deviceFontRecord(const xmlAttributes& a) {
  const char16_t* id = cfgAttr(a, u"DeviceID");
  const char16_t* face = cfgAttr(a, u"FaceName");
  const char16_t* charSet = cfgAttr(a, u"OSCharacterSet");
  const char16_t* bold = cfgAttr(a, u"StyleBold");
  const char16_t* italic = cfgAttr(a, u"StyleItalic");
  const char16_t* symbolSet = cfgAttr(a, u"PCL6SymbolSet");
  if (!id || !face || !charSet || !bold || !italic) return;
  if (m_set.backendKind == 3 && !symbolSet) return;
  auto isTrue = [](const char16_t* s) {
    const char16_t word[] = u"true";
    for (int i = 0; i < 4; ++i)
      if (s[i] == 0 || (s[i] | 0x20) != word[i]) return false;
    return s[4] == 0;
  };
  auto font = std::make_unique<cfgDevFont>();
  font->deviceId = id;
  font->faceName = face;
  font->charSet = charSet;
  font->bold = isTrue(bold) ? 1 : 0;
  font->italic = isTrue(italic) ? 1 : 0;
  if (symbolSet) {
    const int32_t v = cfgParseDecimal(symbolSet);
    if (v >= 0) font->symbolSet = static_cast<uint16_t>(v);
  }
  m_devFonts.add(std::move(font));
}

void cfgUPDF2::substitutionRecord(const xmlAttributes& a) {
  const char16_t* face = cfgAttr(a, u"SystemFontName");
  const char16_t* device = cfgAttr(a, u"DeviceFontName");
  if (face && device) m_fileSubs.add(face, device);
}

void cfgUPDF2::mediaRecord(const xmlAttributes& a) {
  Media m{};
  float margins[4];
  if (!cfgParseMediaName(cfgAttr(a, u"ClassifyingID"), m.width, m.height)) return;
  if (!cfgParseHardwareMargins(cfgAttr(a, u"HardwareMargins"), margins)) return;
  m.left = margins[0];
  m.top = margins[1];
  m.right = margins[2];
  m.bottom = margins[3];
  m_media.push_back(m);
}

void cfgUPDF2::resolutionRecord(const xmlAttributes& a) {
  if (!m_haveDefaultResolution) return;
  const char16_t* id = cfgAttr(a, u"ID");
  if (!id || m_defaultResolution != id) return;
  cfgParseResolutionId(cfgAttr(a, u"ClassifyingID"), m_set.resolutionX, m_set.resolutionY);
}

// ---- Device-font metrics ---------------------------------------------------------------------

bool cfgUPDF2::text(const char16_t* text, uint32_t length, void*) {
  if (!m_metricsText || m_skipping) return true;
  return appendMetrics(text, length);
}

bool cfgUPDF2::appendMetrics(const char16_t* text, uint32_t length) {
  // Indentation and line breaks of the document are not part of the Base64 text.
  std::u16string packed;
  packed.reserve(length);
  for (uint32_t i = 0; i < length; ++i)
    if (!isXmlSpace(text[i])) packed.push_back(text[i]);
  if (packed.empty()) return true;  // layout between elements only
  if (packed.size() < 4) return false;

  std::vector<uint8_t> bytes(packed.size() / 4 * 3 + 32);
  const size_t count = palBase64DecodeW(palBase64DecodeTable, packed.data(), packed.size(), bytes.data());
  HANDLE h = INVALID_HANDLE_VALUE;
  if (palFileOpenW(m_metricsFile.c_str(), PAL_OPEN_WRITE | PAL_OPEN_EXISTING | PAL_OPEN_APPEND, &h) != 0) return false;
  DWORD written = 0;
  const bool wrote = palFileWrite(h, bytes.data(), static_cast<DWORD>(count), &written) == 0 && written == count;
  const bool closed = palHandleClose(h) == 0;
  return wrote && closed;
}

// ---- Accessors -------------------------------------------------------------------------------

const char16_t* cfgUPDF2::fontSubstitute(const char16_t* face) const {
  if (const char16_t* s = m_fileSubs.find(face)) return s;
  return m_printerSubs.count() ? m_printerSubs.find(face) : nullptr;
}

const cfgDevFont* cfgUPDF2::deviceFontMatch(const cfgDevFont* font) const { return m_devFonts.match(font); }
int32_t cfgUPDF2::deviceFontCount() const { return static_cast<int32_t>(m_devFonts.count()); }
int32_t cfgUPDF2::fontSubstitutionCount() const {
  return static_cast<int32_t>(std::max(m_fileSubs.count(), m_printerSubs.count()));
}
int32_t cfgUPDF2::fontMetricsOffset() const { return 0; }
const char16_t* cfgUPDF2::fontMetricsFile() const { return m_metricsFile.c_str(); }
const char16_t* cfgUPDF2::resourceDir() const { return m_haveResourceDir ? m_resourceDir.c_str() : nullptr; }

const cfgUPDF2::Media* cfgUPDF2::findMedia(int32_t width, int32_t height) const {
  for (const Media& m : m_media)
    if (std::fabs(m.width - static_cast<float>(width)) < 5.0f && std::fabs(m.height - static_cast<float>(height)) < 5.0f)
      return &m;
  return nullptr;
}

void cfgUPDF2::queryImageableArea(float width, float height, int32_t orientation, cfgRectF& area, bool turn,
                                  bool borderless) const {
  if (borderless) {
    area = {0.0f, 0.0f, width, height};
  } else {
    const int32_t w = cfgTenthsMm(width), h = cfgTenthsMm(height);
    bool done = false;
    if (const Media* m = findMedia(w, h)) {
      area = cfgAreaFromTenthsMm(width, height, m->left, m->top, m->right, m->bottom);
      done = true;
    } else if (m_paperOffsets.exists()) {
      const int code = cfgPaperCodeFind(w, h);
      cfgPaperOffsetRecord rec;
      if (code >= 0 && m_paperOffsets.findCode(code, 0, rec) && rec.dpi > 0) {
        area = cfgAreaFromDots(width, height, rec.left, rec.top, rec.right, rec.bottom, rec.dpi);
        done = true;
      }
    }
    if (!done) area = cfgAreaFromOffsets(width, height, m_set.paperOffsets);
  }
  if (turn) cfgAreaTurn(area, height, orientation);
}
