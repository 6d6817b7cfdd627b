#include "config/cfg_config.h"

#include <limits>

#include "config/cfg_imageable.h"
#include "config/cfg_paper.h"
#include "config/cfg_reader.h"
#include "config/cfg_switch.h"
#include "config/cfg_values.h"
#include "foundation/core/checked.h"
#include "foundation/core/error_log.h"

namespace {

bool enabled(const xmlAttributes& a) { return cfgEquals(cfgAttr(a, u"Enable"), u"true"); }

// A strict unsigned attribute that may be missing: true when missing or well-formed.
bool optionalUnsigned(const char16_t* text, uint32_t& value, bool& present) {
  present = text != nullptr;
  if (!present) return true;
  return cfgParseUnsigned(text, value);
}

bool optionalReal(const char16_t* text, float& value, bool& present) {
  present = text != nullptr;
  if (!present) return true;
  return cfgParseReal(text, value);
}

const char16_t* const kImageTransform[] = {u"NearestNeighbor", u"Bilinear", u"Bicubic"};
const char16_t* const kColorSpaces[] = {u"sRGB", u"scRGB"};

}  // namespace

cfgConfig::cfgConfig(const char16_t* fileName, const char16_t* printerName, Handle printer, Handle token,
                     const cfgOverrides* overrides)
    : cfgBase(cfgSettings::ownDefaults(), printerName, printer, token, overrides),
      m_fonts("cmnHash<class cfgConfigDevFont,wchar_t *>::cmnHash") {
  m_physicalKiB = cfgPhysicalMemoryKiB("cfgConfig::cfgConfig");
  if (fileName && *fileName)
    cfgParseFile(fileName, *this, xmlReader::flagNoText | xmlReader::flagNoComments, "cfgConfig::cfgConfig");
  if (printer) {
    cfgDriverInfo info = cfgInfoLoad(printer, token, "cfgConfig::infoLoad");
    m_fontMetricsFile.assign(info.dataFile.data(), info.dataFile.length());
    while (!m_fontMetricsFile.empty() && m_fontMetricsFile.back() == 0) m_fontMetricsFile.pop_back();
    if (info.haveOffset) m_set.fontMetricsOffset = info.fontMetricsOffset;
    if (info.haveMemory) m_set.resourceMemoryLimit = info.resourceMemoryLimit;
    cfgDevFontsLoad(printer, token, "cfgConfig::devFontsLoad",
                    [this](const char16_t* face, const char16_t* sub) { m_fonts.add(face, sub); });
    m_paperOffsets = cfgPaperOfsLoad(printer, token, "cfgConfig::paperOfsLoad");
  }
  if (m_set.resourceMemoryLimit == 0) m_set.resourceMemoryLimit = -1;
}

cfgConfig::~cfgConfig() = default;

int cfgConfig::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                            void*) {
  try {
    return element(name.name, attributes) ? 1 : 0;
  } catch (const std::exception&) {  // a font-table entry that could not be allocated
    return 0;
  }
}

bool cfgConfig::element(const char16_t* name, const xmlAttributes& a) {
  if (cfgEquals(name, u"Backend")) {
    const char16_t* const kinds[] = {u"Xps", u"Image", u"Postscript"};
    const int kind = cfgParseWord(cfgAttr(a, u"Type"), kinds, 3);
    if (kind < 0) return false;
    m_set.backendKind = kind;
    return true;
  }
  if (cfgEquals(name, u"Extension")) {
    const char16_t* which = cfgAttr(a, u"Name");
    if (!which) return false;
    if (cfgEquals(which, u"LastRef")) m_set.lastRef = enabled(a);
    return true;
  }
  if (cfgEquals(name, u"Compression")) {
    if (cfgEquals(cfgAttr(a, u"Markup"), u"false")) m_set.compressMarkup = false;
    if (cfgEquals(cfgAttr(a, u"Images"), u"false")) m_set.compressImages = false;
    if (cfgEquals(cfgAttr(a, u"Fonts"), u"false")) m_set.compressFonts = false;
    return true;
  }
  if (cfgEquals(name, u"LateHeaders")) {
    if (cfgEquals(cfgAttr(a, u"Allow"), u"false")) m_set.archiveLateHeaders = false;
    return true;
  }
  if (cfgEquals(name, u"DeviceFonts")) {
    const char16_t* id = cfgAttr(a, u"NameID");
    if (!id) return true;
    uint32_t v = 0;
    const bool ok = cfgParseUnsigned(id, v);
    m_set.deviceFontNameId = static_cast<int32_t>(v);
    return ok;
  }
  if (cfgEquals(name, u"Font")) {
    if (m_printer) return true;  // the printer's own substitutions stand instead
    const char16_t* face = cfgAttr(a, u"Name");
    if (!face) return false;
    const char16_t* id = cfgAttr(a, u"ID");
    m_fonts.add(face, id ? id : face);
    return true;
  }
  if (cfgEquals(name, u"Datafile")) {
    uint32_t offset = 0;
    const bool ok = cfgParseUnsigned(cfgAttr(a, u"FontMetricsOffset"), offset);
    m_set.fontMetricsOffset = static_cast<int32_t>(offset);
    if (!ok) return false;
    const char16_t* file = cfgAttr(a, u"Name");
    if (!file) return false;
    m_fontMetricsFile = file;
    return true;
  }
  if (cfgEquals(name, u"ResourceMgmt")) {
    const char16_t* const types[] = {u"None", u"PageGroup", u"Global"};
    const int type = cfgParseWord(cfgAttr(a, u"Type"), types, 3);
    if (type < 0) return false;
    m_set.resourceMgmtType = type;
    if (type == 1) {
      bool present = false;
      uint32_t size = 0;
      const bool ok = optionalUnsigned(cfgAttr(a, u"Size"), size, present);
      if (present) m_set.resourceMgmtSize = size;
      return ok;
    }
    return true;
  }
  if (cfgEquals(name, u"ResourceMemory")) {
    uint32_t kib = 0;
    if (!cfgParseUnsigned(cfgAttr(a, u"Max"), kib)) return false;
    // The limit is a signed field: saturate there rather than turning a large budget negative.
    const uint64_t bytes = static_cast<uint64_t>(kib) * 1024u;
    m_set.resourceMemoryLimit = bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                    ? std::numeric_limits<int32_t>::max()
                                    : static_cast<int32_t>(bytes);
    return true;
  }
  if (cfgEquals(name, u"Interleave")) {
    if (cfgEquals(cfgAttr(a, u"Order"), u"After")) m_set.interleaveOrder = 1;
    return true;
  }
  if (cfgEquals(name, u"Scheme") || cfgEquals(name, u"Memory")) return memoryScheme(a);
  if (cfgEquals(name, u"Feature")) return feature(a);
  if (cfgEquals(name, u"Option")) return option(a);
  if (cfgEquals(name, u"Optimize")) return optimize(a);
  if (cfgEquals(name, u"Render")) return render(a);
  if (cfgEquals(name, u"Workaround")) return workaround(a);
  if (cfgEquals(name, u"Debug")) return debug(a);
  return true;  // not in the vocabulary: its children are still looked at
}

bool cfgConfig::memoryScheme(const xmlAttributes& a) {
  uint32_t physical = 0;
  bool present = false;
  if (!optionalUnsigned(cfgAttr(a, u"Physical"), physical, present)) return false;
  if (physical < m_appliedPhysical || physical > m_physicalKiB) return true;  // not for this machine
  m_appliedPhysical = physical;

  struct Field {
    const char16_t* name;
    uint32_t* target;
    bool kib;
  };
  const Field fields[] = {
      {u"Pool", &m_set.memoryPool, true},           {u"Band", &m_set.bandSize, true},
      {u"TexturePool", &m_set.texturePool, true},   {u"ColorNodes", &m_set.colorNodes, false},
      {u"TextureNodes", &m_set.textureNodes, false}, {u"Input", &m_set.inputBufferSize, false},
      {u"Output", &m_set.outputBufferSize, false},
  };
  bool ok = true;
  for (const Field& f : fields) {
    const char16_t* text = cfgAttr(a, f.name);
    if (!text) continue;
    uint32_t v = 0;
    if (!cfgParseUnsigned(text, v)) ok = false;  // the raw value stays; later attributes are still read
    *f.target = f.kib ? cfgKibToBytes(v) : v;
  }
  return ok;
}

bool cfgConfig::feature(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  const bool on = enabled(a);
  if (bool cfgSettings::*field = cfgFeatureSwitch(which, false)) m_set.*field = on;
  if (cfgEquals(which, u"NUp")) {
    bool ok = true;
    if (const char16_t* angle = cfgAttr(a, u"MismatchRotate")) {
      int32_t v = 0;
      ok = cfgParseSigned(angle, v, false);
      m_set.nUpMismatchAngle = v;
    }
    if (const char16_t* eject = cfgAttr(a, u"EjectOnNewSize")) m_set.nUpEjectOnNewSize = cfgEquals(eject, u"true");
    if (const char16_t* scale = cfgAttr(a, u"ScaleMedia")) m_set.nUpScaleMedia = cfgEquals(scale, u"true");
    return ok;
  }
  if (cfgEquals(which, u"Watermarks")) {
    if (const char16_t* zoom = cfgAttr(a, u"Zoom")) m_set.wmZoom = cfgEquals(zoom, u"true");
    if (const char16_t* clip = cfgAttr(a, u"ZoomClip")) m_set.wmZoomClip = cfgEquals(clip, u"true");
  }
  return true;
}

bool cfgConfig::option(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  const char16_t* enable = cfgAttr(a, u"Enable");
  const bool on = cfgEquals(enable, u"true");

  static const cfgSwitch kSwitches[] = {
      {u"NoOrient", &cfgSettings::noOrient},         {u"NoEmptyRels", &cfgSettings::noEmptyRels},
      {u"FormattedXml", &cfgSettings::formattedXml}, {u"ObeyDiscards", &cfgSettings::obeyDiscards},
      {u"CollectInsets", &cfgSettings::collectInsets}, {u"ErrorPages", &cfgSettings::errorPages},
      {u"CheckZipIntegrity", &cfgSettings::checkZipIntegrity},
  };
  if (const cfgSwitch* s = cfgFindSwitch(kSwitches, which)) {
    if (!enable) return false;
    m_set.*s->field = on;
    return true;
  }
  struct Recorded {
    const char16_t* name;
    uint32_t bit;
  };
  static const Recorded kRecorded[] = {
      {u"NoPJL", optNoPJL},           {u"ControlDBefore", optControlDBefore}, {u"ControlDAfter", optControlDAfter},
      {u"MirrorPrint", optMirrorPrint}, {u"NegativePrint", optNegativePrint}, {u"EPSoutput", optEPSoutput},
      {u"DSCoutput", optDSCoutput},   {u"BCPoutput", optBCPoutput},          {u"NoDeferMedia", optNoDeferMedia},
  };
  for (const Recorded& r : kRecorded) {
    if (!cfgEquals(which, r.name)) continue;
    if (!enable) return false;
    m_recorded = on ? (m_recorded | r.bit) : (m_recorded & ~r.bit);
    return true;
  }
  if (cfgEquals(which, u"DocumentRelationSearch")) {
    if (!enable) return false;
    if (!on) return true;
    m_set.documentRelationSearch = true;
    bool present = false;
    uint32_t distance = 0;
    const bool ok = optionalUnsigned(cfgAttr(a, u"Distance"), distance, present);
    if (present) m_set.relationSearchDistance = distance;
    return ok;
  }
  if (cfgEquals(which, u"DefaultPaperOffsets")) {
    const char16_t* const sides[] = {u"Left", u"Top", u"Right", u"Bottom"};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      bool present = false;
      float v = 0.0f;
      if (!optionalReal(cfgAttr(a, sides[i]), v, present)) ok = false;
      if (present) m_set.paperOffsets[i] = v;
    }
    return ok;
  }
  if (cfgEquals(which, u"DefaultDPI")) {
    if (!enable) return false;
    const char16_t* x = cfgAttr(a, u"XDpi");
    const char16_t* y = cfgAttr(a, u"YDpi");
    m_set.resolutionX = x ? static_cast<int32_t>(cfgParseUnsignedLoose(x)) : 600;
    m_set.resolutionY = y ? static_cast<int32_t>(cfgParseUnsignedLoose(y)) : 600;
    return x && y;
  }
  return true;
}

bool cfgConfig::optimize(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  const bool on = enabled(a);

  uint32_t granularity = 0;
  float absMin = 0.0f, absMax = 0.0f, threshold = 0.0f;
  bool hasGranularity = false, hasMin = false, hasMax = false, hasThreshold = false;
  if (!optionalUnsigned(cfgAttr(a, u"Granularity"), granularity, hasGranularity)) return false;
  if (!optionalReal(cfgAttr(a, u"AbsoluteMin"), absMin, hasMin)) return false;
  if (!optionalReal(cfgAttr(a, u"AbsoluteMax"), absMax, hasMax)) return false;
  if (!optionalReal(cfgAttr(a, u"Threshold"), threshold, hasThreshold)) return false;

  if (cfgEquals(which, u"PathStrokes")) {
    m_set.flattenStrokes = on;
  } else if (cfgEquals(which, u"LinearGradient")) {
    m_set.flattenLinearGradient = on;
    if (hasGranularity) m_set.flattenGranularity[0] = granularity;
  } else if (cfgEquals(which, u"RadialGradient")) {
    m_set.flattenRadialGradient = on;
    if (hasGranularity) m_set.flattenGranularity[1] = granularity;
  } else if (cfgEquals(which, u"CurveFlatten")) {
    m_set.flattenCurves = on;
    if (hasGranularity) m_set.flattenGranularity[2] = granularity;
  } else if (cfgEquals(which, u"OpacityMask")) {
    m_set.flattenOpacityMask = on;
  } else if (cfgEquals(which, u"TinyTilesImg")) {
    m_set.flattenTinyTilesImg = on;
    if (hasThreshold) m_set.tinyTilesImgThreshold = threshold;
  } else if (cfgEquals(which, u"TinyTilesVisBrush")) {
    m_set.flattenTinyTilesVisBrush = on;
    if (hasThreshold) m_set.tinyTilesVisBrushThreshold = threshold;
  } else if (cfgEquals(which, u"ThinStrokes")) {
    m_set.flattenThinStrokes = on;
    if (hasMin) m_set.thinStrokeMin = absMin;
    if (hasMax) m_set.thinStrokeMax = absMax;
    if (m_set.thinStrokeMin < 0.0f) m_set.thinStrokeMin = 0.0f;
    if (m_set.thinStrokeMax < m_set.thinStrokeMin) m_set.thinStrokeMax = m_set.thinStrokeMin;
  } else if (cfgEquals(which, u"OpacityFlatten")) {
    m_set.flattenOpacity = on;
  } else if (cfgEquals(which, u"UseLZWCompression")) {
    m_set.useLzwCompression = on;
  } else if (cfgEquals(which, u"NoDataNewlines")) {
    m_set.noDataNewlines = on;
  } else if (cfgEquals(which, u"GlyphsGreek")) {
    m_set.glyphsGreek = on;
    if (hasThreshold) m_set.glyphsGreekThreshold = threshold;
  } else if (cfgEquals(which, u"GlyphsVectorize")) {
    m_set.glyphsVectorize = on;
    if (hasThreshold) m_set.glyphsVectorizeThreshold = threshold;
  } else if (cfgEquals(which, u"ConvertImages")) {
    m_set.convertImages = on;
    const char16_t* const lists[] = {u"Wdp", u"Tiff", u"Png", u"Jpeg"};
    for (int kind = 0; kind < cfgImageKinds; ++kind)
      if (!cfgParseImageList(cfgAttr(a, lists[kind]), m_set.convertImagesFormat[kind])) return false;
  } else if (cfgEquals(which, u"JpegCompression")) {
    m_set.jpegCompression = on;
    if (on) {
      const char16_t* level = cfgAttr(a, u"Level");
      m_set.jpegLevel = level ? cfgParseUnsignedLoose(level) : 75;
    }
  }
  return true;
}

bool cfgConfig::render(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  if (cfgEquals(which, u"Glyphs")) {
    const char16_t* rasterizer = cfgAttr(a, u"Rasterizer");
    if (cfgEquals(rasterizer, u"GDI")) m_set.glyphRasterizer = 1;
    else if (cfgEquals(rasterizer, u"PELM")) m_set.glyphRasterizer = 0;
    bool present = false;
    float v = 0.0f;
    if (!optionalReal(cfgAttr(a, u"BoldSimulationEmPercent"), v, present)) return false;
    if (present) m_set.boldSimulationEmPercent = v;
    if (!optionalReal(cfgAttr(a, u"ItalicSimulationShearDegrees"), v, present)) return false;
    if (present) m_set.italicSimulationShearDegrees = v;
    return true;
  }
  if (cfgEquals(which, u"Blend")) {
    if (const char16_t* space = cfgAttr(a, u"ColorSpace")) {
      const int v = cfgParseWord(space, kColorSpaces, 2);
      if (v < 0) return false;
      m_set.blendColorSpace = v;
    }
    if (cfgEquals(cfgAttr(a, u"Force"), u"true")) m_set.blendForce = true;
    return true;
  }
  if (cfgEquals(which, u"ImageTransform")) {
    if (const char16_t* up = cfgAttr(a, u"Upscale")) {
      const int v = cfgParseWord(up, kImageTransform, 3);
      if (v < 0) return false;
      m_set.imageUpscale = v;
    }
    if (const char16_t* down = cfgAttr(a, u"Downscale")) {
      const int v = cfgParseWord(down, kImageTransform, 3);
      if (v < 0) return false;
      m_set.imageDownscale = v;
    }
  }
  return true;
}

bool cfgConfig::workaround(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  const char16_t* enable = cfgAttr(a, u"Enable");
  const bool on = cfgEquals(enable, u"true");
  static const cfgSwitch kSwitches[] = {
      {u"ManualVertPos", &cfgSettings::manualVertPos},
      {u"ConvertCFFToType1", &cfgSettings::convertCffToType1},
      {u"FlattenJpeg", &cfgSettings::flattenJpeg},
      {u"NoBitmasks", &cfgSettings::noBitmasks},
  };
  if (const cfgSwitch* s = cfgFindSwitch(kSwitches, which)) {
    if (!enable) return false;
    m_set.*s->field = on;
    if (s->field == &cfgSettings::noBitmasks) m_set.noBitmasks2 = on;
    return true;
  }
  const bool paths = cfgEquals(which, u"MaxPathTiles"), glyphs = cfgEquals(which, u"MaxGlyphTiles"),
             points = cfgEquals(which, u"MaxPathPoints");
  if (!paths && !glyphs && !points) return true;
  if (!enable) return false;
  if (!on) return true;
  const char16_t* value = cfgAttr(a, u"Value");
  if (!value) return false;
  const int32_t v = cfgParseDecimal(value);
  if (paths) m_set.maxPathTiles = static_cast<uint32_t>(v);
  if (glyphs) m_set.maxGlyphTiles = static_cast<uint32_t>(v);
  if (points) m_set.maxPathPoints = v;
  return true;
}

bool cfgConfig::debug(const xmlAttributes& a) {
  const char16_t* which = cfgAttr(a, u"Name");
  if (!which) return false;
  const char16_t* enable = cfgAttr(a, u"Enable");
  const bool on = cfgEquals(enable, u"true");
  bool* first = nullptr;
  bool* second = nullptr;
  if (cfgEquals(which, u"OutputBounds")) {
    first = &m_set.debugOutputBounds;
    second = &m_set.debugOutputBounds2;
  } else if (cfgEquals(which, u"InvertRaster")) {
    first = &m_set.debugInvertRaster;
    second = &m_set.debugInvertRaster2;
  } else if (cfgEquals(which, u"WriteBands")) {
    first = &m_set.debugWriteBands;
    second = &m_set.debugWriteBands2;
  } else {
    return true;
  }
  if (!enable) return false;
  *first = *second = on;
  return true;
}

const char16_t* cfgConfig::fontSubstitute(const char16_t* face) const { return m_fonts.find(face); }
int32_t cfgConfig::fontSubstitutionCount() const { return static_cast<int32_t>(m_fonts.count()); }
const char16_t* cfgConfig::fontMetricsFile() const { return m_fontMetricsFile.c_str(); }
bool cfgConfig::maxPathTilesOn() const { return m_set.maxPathTiles != 0; }
bool cfgConfig::maxGlyphTilesOn() const { return m_set.maxGlyphTiles != 0; }
bool cfgConfig::nUpMismatchRotate() const { return m_set.nUpMismatchAngle != 0; }
void cfgConfig::setFlattenPage(bool) {}

void cfgConfig::queryImageableArea(float width, float height, int32_t orientation, cfgRectF& area, bool turn,
                                   bool borderless) const {
  if (borderless) {
    area = {0.0f, 0.0f, width, height};
  } else {
    bool done = false;
    if (m_paperOffsets.exists()) {
      const int32_t w = cfgTenthsMm(width), h = cfgTenthsMm(height);
      const uint16_t orientationClass = (orientation != 0 && orientation != 2) ? 2 : 1;
      const int code = cfgPaperCodeFind(w, h);
      cfgPaperOffsetRecord rec;
      const bool found = code >= 0 ? m_paperOffsets.findCode(code, orientationClass, rec) : m_paperOffsets.findSize(w, h, rec);
      if (found && rec.dpi > 0) {
        area = cfgAreaFromDots(width, height, rec.left, rec.top, rec.right, rec.bottom, rec.dpi);
        done = true;
      }
    }
    if (!done) area = cfgAreaFromOffsets(width, height, m_set.paperOffsets);
  }
  if (turn) cfgAreaTurn(area, height, orientation);
}
