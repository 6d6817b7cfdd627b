// Accessors, setters, merging and device tickets over the feature table.
#include <gtest/gtest.h>

#include "feature_describe.h"

using namespace ftest;

namespace {

const char* kDuplexJobOneSided =
    R"(<psf:Feature name="psk:JobDuplexAllDocumentsContiguously"><psf:Option name="psk:OneSided"/></psf:Feature>)";
const char* kDuplexDocTwoSided =
    R"(<psf:Feature name="psk:DocumentDuplex"><psf:Option name="psk:TwoSidedLongEdge"/></psf:Feature>)";

// Every feature class of the table, once, at job level.
const char* kAllFeatures =
    R"(<psf:Feature name="orv:DocumentCoverFront"><psf:Option name="orv:PrintFront"/><psf:Feature name="orv:MediaSize"><psf:Option name="orv:UsePageMediaSize"/></psf:Feature><psf:Feature name="orv:MediaType"><psf:Option name="psk:Bond"/></psf:Feature><psf:Feature name="orv:InputBin"><psf:Option name="orv:ManualFeed1"><psf:Property name="orv:SelectionIndex"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:Property></psf:Option></psf:Feature></psf:Feature>)"
    R"(<psf:Feature name="orv:DocumentCoverBack"><psf:Option name="orv:NoCover"/></psf:Feature>)"
    R"(<psf:Feature name="orv:DocumentInterleaves"><psf:Option name="orv:BlankInterleaves"/><psf:Feature name="orv:MediaSize"><psf:Option name="psk:ISOA5"><psf:ScoredProperty name="orv:MediaSizeWidth"><psf:ParameterRef name="orv:W"/></psf:ScoredProperty><psf:ScoredProperty name="orv:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">210000</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature><psf:Feature name="orv:MediaType"><psf:Option/></psf:Feature><psf:Feature name="orv:InputBin"><psf:Option name="psk:Tractor"/></psf:Feature></psf:Feature><psf:ParameterInit name="orv:W"><psf:Value xsi:type="xsd:integer">148000</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:PageSourceColorProfile"><psf:Option name="psk:RGB"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageDestinationColorProfile"><psf:Option name="psk:DriverConfiguration"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageDeviceColorSpaceUsage"><psf:Option name="psk:MatchToDefault"/></psf:Feature>)"
    R"(<psf:ParameterInit name="psk:PageDeviceColorSpaceProfileURI"><psf:Value>/p.icc</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:PageBlendColorSpace"><psf:Option name="psk:sRGB"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageScaling"><psf:Option name="psk:CustomSquare"><psf:ScoredProperty name="psk:Scale"><psf:ParameterRef name="psk:PageScalingScale"/></psf:ScoredProperty></psf:Option></psf:Feature><psf:ParameterInit name="psk:PageScalingScale"><psf:Value xsi:type="xsd:integer">200</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:PageOutputColor"><psf:Option name="psk:Color"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PagePoster"><psf:Option><psf:ScoredProperty name="psk:SheetsPerPage"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:Feature name="psk:PageResolution"><psf:Option><psf:ScoredProperty name="psk:ResolutionX"><psf:Value xsi:type="xsd:integer">300</psf:Value></psf:ScoredProperty><psf:ScoredProperty name="psk:ResolutionY"><psf:Value xsi:type="xsd:integer">300</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:Feature name="orv:PageBlackText"><psf:Option name="orv:BlackText"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageDeviceFontSubstitution"><psf:Option name="psk:On"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageForceFrontSide"><psf:Option name="psk:ForceFrontSide"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Landscape"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageBorderless"><psf:Option name="psk:Borderless"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageMirrorImage"><psf:Option name="psk:MirrorImageHeight"/></psf:Feature>)"
    R"(<psf:Feature name="orv:PageRotate180"><psf:Option name="orv:Rotate180"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageNegativeImage"><psf:Option name="psk:Negative"/></psf:Feature>)"
    R"(<psf:Feature name="psk:DocumentBinding"><psf:Option name="psk:EdgeStitchLeft"><psf:ScoredProperty name="psk:BindingGutter"><psf:ParameterRef name="psk:DocumentBindingGutter"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:ParameterInit name="psk:DocumentBindingGutter"><psf:Value xsi:type="xsd:integer">5000</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:JobBindAllDocuments"><psf:Option name="psk:BindLeft"><psf:ScoredProperty name="psk:BindingGutter"><psf:ParameterRef name="psk:JobBindAllDocumentsGutter"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:ParameterInit name="psk:JobBindAllDocumentsGutter"><psf:Value xsi:type="xsd:integer">3000</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:DocumentNUp"><psf:Option><psf:ScoredProperty name="psk:PagesPerSheet"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:Feature name="psk:JobNUpAllDocumentsContiguously"><psf:Option><psf:ScoredProperty name="psk:PagesPerSheet"><psf:Value xsi:type="xsd:integer">4</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"
    R"(<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:Collated"/></psf:Feature>)"
    R"(<psf:ParameterInit name="psk:DocumentCopiesAllPages"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ParameterInit>)"
    R"(<psf:ParameterInit name="psk:DocumentPageRanges"><psf:Value>2-5</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:DocumentDuplex"><psf:Option name="psk:TwoSidedLongEdge"/></psf:Feature>)"
    R"(<psf:Feature name="psk:DocumentInputBin"><psf:Option name="psk:Cassette"/></psf:Feature>)"
    R"(<psf:Feature name="psk:JobCollateAllDocuments"><psf:Option name="psk:Collated"/></psf:Feature>)"
    R"(<psf:ParameterInit name="psk:JobCopiesAllDocuments"><psf:Value xsi:type="xsd:integer">3</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:JobDuplexAllDocumentsContiguously"><psf:Option name="psk:TwoSidedShortEdge"/></psf:Feature>)"
    R"(<psf:Feature name="psk:JobInputBin"><psf:Option name="psk:Manual"/></psf:Feature>)"
    R"(<psf:Feature name="psk:JobPageOrder"><psf:Option name="psk:Reverse"/></psf:Feature>)"
    R"(<psf:Property name="orv:JobQadPrinterAddress"><psf:Value>printer-7</psf:Value></psf:Property>)"
    R"(<psf:ParameterInit name="psk:PageCopies"><psf:Value xsi:type="xsd:integer">4</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="psk:PageInputBin"><psf:Option name="psk:AutoSelect"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA5"/></psf:Feature>)"
    R"(<psf:Feature name="psk:PageMediaType"><psf:Option name="psk:Plain"/></psf:Feature>)"
    R"(<psf:Feature name="orv:DocumentPSFormat"><psf:Option name="orv:Normal"/></psf:Feature>)"
    R"(<psf:ParameterInit name="orv:DocumentPSContrast"><psf:Value xsi:type="xsd:integer">1</psf:Value></psf:ParameterInit>)"
    R"(<psf:ParameterInit name="orv:DocumentPSBrightness"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ParameterInit>)"
    R"(<psf:ParameterInit name="orv:DocumentPSHalftoneFrequency"><psf:Value xsi:type="xsd:integer">3</psf:Value></psf:ParameterInit>)"
    R"(<psf:ParameterInit name="orv:DocumentPSHalftoneAngle"><psf:Value xsi:type="xsd:integer">4</psf:Value></psf:ParameterInit>)"
    R"(<psf:Feature name="orv:DocumentPSControlD"><psf:Option name="orv:After"/></psf:Feature>)"
    R"(<psf:Feature name="orv:DocumentPSErrorPage"><psf:Option name="orv:None"/></psf:Feature>)"
    R"(<psf:Property name="orv:DocumentStartPJL"><psf:Value>a</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentEndPJL"><psf:Value>b</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentStartColorCorrectionCommands"><psf:Value>c</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentPageColorCorrectionCommands"><psf:Value>d</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentTextColorCorrectionCommands"><psf:Value>e</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentImageColorCorrectionCommands"><psf:Value>f</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentGraphicsColorCorrectionCommands"><psf:Value>g</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentEndOCMData"><psf:Value>h</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentSheetOCMData"><psf:Value>i</psf:Value></psf:Property>)"
    R"(<psf:Property name="orv:DocumentStartOCMData"><psf:Value>j</psf:Value></psf:Property>)"
    R"(<psf:Feature name="psk:PageWatermark"><psf:Option name="psk:Text"/></psf:Feature>)";

TEST(FeaturesTable, RowsMatchTheNameLookups) {
  xmlNamespaceTbl table;
  for (ptFeatureId id = 0; id < ptFeatureCount; ++id) {
    const ptFeatureInfo& info = ptFeatureTable[id];
    SCOPED_TRACE(narrow(info.keyword));
    EXPECT_EQ(info.id, id);
    xmlName_t name;
    name.init(info.keyword, table.get(info.nsIndex), false);
    uint32_t number = 0;
    ptFeatureId found = ptFeatureUnknown;
    switch (info.source) {
      case ptSourceKind::feature: found = ptLookupFeatureId(name, &number); break;
      case ptSourceKind::parameterInit: found = ptLookupParameterId(name); break;
      case ptSourceKind::property: found = ptLookupPropertyId(name); break;
      case ptSourceKind::numbered: {
        std::u16string numbered(info.keyword);
        numbered.replace(numbered.size() - 2, 2, u"7");
        name.init(numbered.c_str(), table.get(info.nsIndex), false);
        found = ptLookupFeatureId(name, &number);
        EXPECT_EQ(number, 7u);
        break;
      }
    }
    EXPECT_EQ(found, id);
    // The other namespace never names the feature.
    name.init(info.keyword, table.get(info.nsIndex == ptNsPsk ? ptNsOrv : ptNsPsk), false);
    EXPECT_EQ(ptLookupFeatureId(name, &number) == id || ptLookupParameterId(name) == id ||
                  ptLookupPropertyId(name) == id,
              false);
    if (info.replaces != ptFeatureUnknown) {
      EXPECT_EQ(ptFeatureTable[info.replaces].nsIndex, info.nsIndex);
    }
  }
  // A class of every built feature writes under the table's keyword.
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(kAllFeatures), ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok) << env.logText();
  for (const ptFeatureInfo& info : ptFeatureTable) {
    // The overlay and the numbered exceptions are read below.
    if (!info.create || info.source == ptSourceKind::numbered || info.id == ptIdDocumentOverlay) continue;
    ASSERT_NE(t->features[info.id], nullptr) << narrow(info.keyword);
    EXPECT_EQ(narrow(t->features[info.id]->keyword()), narrow(info.keyword));
    EXPECT_EQ(t->features[info.id]->id(), info.id);
  }
  // The numbered exceptions go to the exception list in markup order, keyed by their patterns.
  ptTicket* e = env.parse(
      ticketMarkup(R"(<psf:Feature name="orv:DocumentOverlay"><psf:Option name="orv:None"/></psf:Feature>)"
                   R"(<psf:Feature name="orv:DocumentMediaException2"><psf:Feature name="orv:ExceptionUsage"><psf:Option name="orv:OddPages"/></psf:Feature>)"
                   R"(<psf:Feature name="orv:InputBin"><psf:Option name="psk:Manual"/></psf:Feature></psf:Feature>)"
                   R"(<psf:Feature name="orv:DocumentBlankSheetException1"><psf:Option name="orv:AfterExceptionPages"/><psf:Feature name="orv:ExceptionUsage"><psf:Option name="orv:EvenPages"/></psf:Feature>)"
                   R"(<psf:Feature name="orv:InputBin"><psf:Option name="psk:Manual"/></psf:Feature></psf:Feature>)"),
      ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok) << env.logText();
  ASSERT_NE(e->features[ptIdDocumentOverlay], nullptr);
  EXPECT_EQ(narrow(e->features[ptIdDocumentOverlay]->keyword()), "DocumentOverlay");
  ASSERT_EQ(e->exceptions.size(), 2u);
  EXPECT_EQ(e->exceptions[0]->id(), ptIdDocumentMediaException);
  EXPECT_EQ(narrow(e->exceptions[0]->keyword()), narrow(ptFeatureTable[ptIdDocumentMediaException].keyword));
  EXPECT_EQ(e->exceptions[1]->id(), ptIdDocumentBlankSheetException);
}

TEST(FeaturesAccessors, PageOptions) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(kAllFeatures), ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok) << env.logText();
  EXPECT_TRUE(t->isBlackText());
  EXPECT_TRUE(t->isForceFrontSide());
  EXPECT_TRUE(t->isBorderless());
  EXPECT_TRUE(t->isRotate180());
  uint32_t code = 9;
  ASSERT_TRUE(t->getOrientation(&code));
  EXPECT_EQ(code, 1u);
  ASSERT_NE(t->getMirrorImage(), nullptr);
  EXPECT_EQ(t->getMirrorImage()->code(), 2u);
  ASSERT_TRUE(t->setForceFrontSide(false));
  EXPECT_FALSE(t->isForceFrontSide());
  EXPECT_EQ(t->features[ptIdPageForceFrontSide], nullptr);
  ASSERT_TRUE(t->setForceFrontSide(true));
  EXPECT_TRUE(t->isForceFrontSide());
  ASSERT_TRUE(t->setOrientation(3));
  ASSERT_TRUE(t->getOrientation(&code));
  EXPECT_EQ(code, 3u);
  ptTicket* back = env.parse(Env::write(t), ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(describe(*back), describe(*t));
  ptTicket* none = env.parse(ticketMarkup(""), ptTicket::scopePage, &ok);
  EXPECT_FALSE(none->getOrientation(&code));
  ASSERT_TRUE(none->setOrientation(2));
  ASSERT_TRUE(none->getOrientation(&code));
  EXPECT_EQ(code, 2u);
}

TEST(FeaturesAccessors, DefaultsWithoutFeatures) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(""), ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t->getDocumentCopies(), 1u);
  EXPECT_EQ(t->getJobCopies(), 1u);
  EXPECT_EQ(t->getPageCopies(), 1u);
  EXPECT_EQ(t->getOCMData(3), nullptr);
  EXPECT_FALSE(t->isDuplex());
  int32_t w = 0, h = 0;
  EXPECT_FALSE(t->getMediaSize(&w, &h));
  EXPECT_EQ(t->getInputBin(), nullptr);
  EXPECT_EQ(t->getQadPrinterAddress(), nullptr);
  EXPECT_EQ(t->getJobName(), nullptr);
}

TEST(FeaturesAccessors, DomStringsAndInputBinOrder) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(
      ticketMarkup(R"(<psf:Property name="psk:JobName"><psf:Value>Report &amp; more</psf:Value></psf:Property>)"
                   R"(<psf:Property name="psk:DocumentName"><psf:Value xsi:type="xsd:integer">4</psf:Value></psf:Property>)"
                   R"(<psf:Property name="orv:DocumentComment"><psf:Value/></psf:Property>)"
                   R"(<psf:ParameterInit name="psk:JobComment"><psf:Value>  note  </psf:Value></psf:ParameterInit>)"
                   R"(<psf:Feature name="psk:JobInputBin"><psf:Option name="psk:Manual"/></psf:Feature>)"
                   R"(<psf:Feature name="psk:DocumentInputBin"><psf:Option name="psk:Tractor"/></psf:Feature>)"),
      ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(narrow(t->getJobName()), "Report & more");
  EXPECT_EQ(t->getDocumentName(), nullptr);  // not a string
  EXPECT_EQ(narrow(t->getDocumentComment()), "");
  EXPECT_EQ(narrow(t->getJobComment()), "note");
  ASSERT_NE(t->getInputBin(), nullptr);
  EXPECT_EQ(t->getInputBin()->id(), 9u);  // document before job
  ASSERT_TRUE(t->setInputBinIndex(7));
  EXPECT_EQ(fields(t->getInputBin()), "23 PageInputBin: option={urn:tovrel:printschema:keywords}UsePrinterSetting flags=1 index=7");
}

TEST(FeaturesAccessors, CopyCountsAreAtLeastOne) {
  const struct {
    const char* text;
    uint32_t copies;
  } cases[] = {{"5", 5}, {"1", 1}, {"0", 1}, {"-1", 1}, {"-2147483648", 1}, {"2147483646", 2147483646u}};
  for (const auto& c : cases) {
    Env env;
    bool ok = false;
    const std::string v = std::string(R"(<psf:Value xsi:type="xsd:integer">)") + c.text + "</psf:Value>";
    ptTicket* t = env.parse(ticketMarkup(R"(<psf:ParameterInit name="psk:JobCopiesAllDocuments">)" + v +
                                         R"(</psf:ParameterInit><psf:ParameterInit name="psk:DocumentCopiesAllPages">)" +
                                         v + R"(</psf:ParameterInit><psf:ParameterInit name="psk:PageCopies">)" + v +
                                         "</psf:ParameterInit>"),
                            ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(t->getJobCopies(), c.copies) << c.text;
    EXPECT_EQ(t->getDocumentCopies(), c.copies) << c.text;
    EXPECT_EQ(t->getPageCopies(), c.copies) << c.text;
    const uint32_t product = ptCopyCountProduct(ptCopyCountProduct(t->getJobCopies(), t->getDocumentCopies()),
                                                t->getPageCopies());
    EXPECT_EQ(product, c.copies <= 1625 ? c.copies * c.copies * c.copies : UINT32_MAX) << c.text;
  }
}

TEST(FeaturesSetters, CopiesCreateAndReuseTheirParameter) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(""), ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(t->setPageCopies(3));
  EXPECT_EQ(t->getPageCopies(), 3u);
  xmlName_t name;
  name.init(u"PageCopies", t->namespaceAt(ptNsPsk), false);
  auto* init = static_cast<ptParameterInit*>(t->root.findParameterInit(name));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->refCount, 1u);
  ASSERT_TRUE(t->setPageCopies(9));  // the same node takes the new count
  EXPECT_EQ(t->root.findParameterInit(name), init);
  EXPECT_EQ(t->getPageCopies(), 9u);
  // A clone holds the copied node too; deleting the original's feature leaves the clone's alone.
  const std::string written = Env::write(t);
  EXPECT_NE(written.find("PageCopies"), std::string::npos);
  EXPECT_NE(written.find(">9<"), std::string::npos) << written;
  // Deleting the only holder removes the parameter; a later setter makes a new one.
  t->replaceSlot(ptIdPageCopies, nullptr);
  EXPECT_EQ(t->root.findParameterInit(name), nullptr);
  EXPECT_EQ(t->getPageCopies(), 1u);
  ASSERT_TRUE(t->setPageCopies(2));
  EXPECT_NE(t->root.findParameterInit(name), nullptr);
}

TEST(FeaturesSetters, MediaSizeTypeAndBin) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(R"(<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4"/></psf:Feature>)"),
                          ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(t->getMediaSize(&w, &h));
  EXPECT_EQ(w, 210000);
  EXPECT_EQ(h, 297000);
  ASSERT_TRUE(t->setCustomMediaSize(8500, 11000));
  ASSERT_TRUE(t->getMediaSize(&w, &h));
  EXPECT_EQ(w, 215900);
  EXPECT_EQ(h, 279400);
  // The custom size survives a rewrite.
  ptTicket* again = env.parse(Env::write(t), ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(fields(again->features[ptIdPageMediaSize]), fields(t->features[ptIdPageMediaSize]));
  // A setter handed the feature it replaces keeps a valid copy.
  ASSERT_TRUE(t->setMediaSize(static_cast<const ptMediaSize*>(t->features[ptIdPageMediaSize])));
  ASSERT_TRUE(t->getMediaSize(&w, &h));
  EXPECT_EQ(w, 215900);
  ASSERT_TRUE(t->setMediaSize(nullptr));
  EXPECT_FALSE(t->getMediaSize(&w, &h));
  ASSERT_TRUE(t->setMediaTypeName(u"Heavy"));
  EXPECT_EQ(fields(t->getMediaType()),
            "25 PageMediaType: option={http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords}Plain "
            "flags=1 selection=Heavy");
  // Copies of another ticket's media type and bin become this ticket's page features.
  ptTicket* other = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:PageMediaType"><psf:Option name="orv:Glossy"/></psf:Feature>)"
                   R"(<psf:Feature name="psk:JobInputBin"><psf:Option name="orv:ManualFeed2"/></psf:Feature>)"),
      ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(t->setMediaType(other->getMediaType()));
  ASSERT_TRUE(t->setInputBin(other->getInputBin()));
  EXPECT_TRUE(t->getMediaType()->equals(*other->getMediaType()));
  EXPECT_EQ(t->getInputBin()->id(), 23u);
  EXPECT_EQ(narrow(t->getInputBin()->optionName().name), "ManualFeed2");
  const ptInputBin* a = t->getInputBin();
  ASSERT_TRUE(t->setInputBinIndex(1));
  EXPECT_FALSE(t->getInputBin()->equals(*other->getInputBin()));
  (void)a;
}

TEST(FeaturesMedia, ParameterChangesAreSeen) {
  Env env;
  bool ok = false;
  ptTicket* t = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:CustomMediaSize"><psf:ScoredProperty name="psk:MediaSizeWidth"><psf:ParameterRef name="psk:PageMediaSizeMediaSizeWidth"/></psf:ScoredProperty><psf:ScoredProperty name="psk:MediaSizeHeight"><psf:ParameterRef name="psk:PageMediaSizeMediaSizeHeight"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageMediaSizeMediaSizeWidth"><psf:Value xsi:type="xsd:integer">1000</psf:Value></psf:ParameterInit>)"
                   R"(<psf:ParameterInit name="psk:PageMediaSizeMediaSizeHeight"><psf:Value xsi:type="xsd:integer">2000</psf:Value></psf:ParameterInit>)"),
      ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  xmlName_t name;
  name.init(u"PageMediaSizeMediaSizeWidth", t->namespaceAt(ptNsPsk), false);
  auto* init = static_cast<ptParameterInit*>(t->root.findParameterInit(name));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->refCount, 1u);  // the feature alone (the ParameterRefs went with the Feature node)
  static_cast<ptValueInteger*>(init->getValue())->value = 5555;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(t->getMediaSize(&w, &h));
  EXPECT_EQ(w, 5555);
  EXPECT_EQ(h, 2000);
  // A clone into a ticket without the parameters copies them there.
  ptTicket* bare = env.parse(ticketMarkup(""), ptTicket::scopePage, &ok);
  ASSERT_TRUE(bare->setMediaSize(static_cast<const ptMediaSize*>(t->features[ptIdPageMediaSize])));
  ASSERT_TRUE(bare->getMediaSize(&w, &h));
  EXPECT_EQ(w, 5555);
  EXPECT_NE(bare->root.findParameterInit(name), nullptr);
  EXPECT_EQ(init->refCount, 1u);
}

// ---- Merge --------------------------------------------------------------------------------------

TEST(FeaturesMerge, JobDuplexDecides) {
  Env env;
  bool ok = false;
  ptTicket* job = env.parse(ticketMarkup(kDuplexJobOneSided), ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  ptTicket* doc = env.parse(ticketMarkup(kDuplexDocTwoSided), ptTicket::scopeDocument, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(doc->isDuplex());
  ptTicket* merged = nullptr;
  ASSERT_TRUE(ptTicket::mergeTickets(job, doc, &merged));
  EXPECT_FALSE(merged->isDuplex());
  EXPECT_EQ(merged->getDuplex(), 0u);
  // The document twin is gone from the merged markup; only the job feature is written.
  const std::string out = Env::write(merged);
  EXPECT_EQ(out.find("DocumentDuplex"), std::string::npos) << out;
  EXPECT_NE(out.find("JobDuplexAllDocumentsContiguously"), std::string::npos);
  // The same pair again answers the very same ticket.
  ptTicket* again = nullptr;
  ASSERT_TRUE(ptTicket::mergeTickets(job, doc, &again));
  EXPECT_EQ(again, merged);
  // One side missing, or the same ticket twice.
  ptTicket* out1 = nullptr;
  EXPECT_TRUE(ptTicket::mergeTickets(nullptr, doc, &out1));
  EXPECT_EQ(out1, doc);
  EXPECT_TRUE(ptTicket::mergeTickets(job, nullptr, &out1));
  EXPECT_EQ(out1, job);
  EXPECT_TRUE(ptTicket::mergeTickets(job, job, &out1));
  EXPECT_EQ(out1, job);
}

TEST(FeaturesMerge, TwinsTable) {
  // Each job feature that replaces a document twin, merged over a document ticket holding the twin.
  const struct {
    const char* job;
    const char* doc;
    ptFeatureId jobId, docId;
  } cases[] = {
      {R"(<psf:Feature name="psk:JobCollateAllDocuments"><psf:Option name="psk:Uncollated"/></psf:Feature>)",
       R"(<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:Collated"/></psf:Feature>)", 12, 1},
      {kDuplexJobOneSided, kDuplexDocTwoSided, 14, 6},
  };
  for (const auto& c : cases) {
    Env env;
    bool ok = false;
    ptTicket* job = env.parse(ticketMarkup(c.job), ptTicket::scopeJob, &ok);
    ptTicket* doc = env.parse(ticketMarkup(c.doc), ptTicket::scopeDocument, &ok);
    ptTicket* merged = job->merge(doc);
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged->features[c.jobId], nullptr);
    EXPECT_EQ(merged->features[c.docId], nullptr);
    EXPECT_NE(doc->features[c.docId], nullptr);  // the partner itself is unchanged
    // The other way round (document broader than nothing job-level) keeps both.
    ptTicket* reverse = doc->merge(env.parse(ticketMarkup(""), ptTicket::scopePage, &ok));
    EXPECT_NE(reverse->features[c.docId], nullptr);
  }
}

TEST(FeaturesMerge, SpecificWinsBroaderFillsGaps) {
  Env env;
  bool ok = false;
  ptTicket* doc = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA3"/></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageCopies"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ParameterInit>)"
                   R"(<psf:Feature name="psk:PageUnknownThing"><psf:Option name="psk:Yes"/></psf:Feature>)"
                   R"(<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:Collated"/></psf:Feature>)"),
      ptTicket::scopeDocument, &ok);
  ASSERT_TRUE(ok);
  ptTicket* page = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4"/></psf:Feature>)"
                   R"(<psf:Feature name="psk:PageMediaType"><psf:Option name="psk:Bond"/></psf:Feature>)"),
      ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok);
  ptTicket* merged = doc->merge(page);
  ASSERT_NE(merged, nullptr);
  int32_t w, h;
  ASSERT_TRUE(merged->getMediaSize(&w, &h));
  EXPECT_EQ(w, 210000);  // the page's own
  EXPECT_NE(merged->getMediaType(), nullptr);
  EXPECT_TRUE(merged->isDocumentCollated());
  EXPECT_EQ(merged->getPageCopies(), 2u);  // its ParameterInit came along with the feature
  const std::string out = Env::write(merged);
  EXPECT_NE(out.find("PageUnknownThing"), std::string::npos);
  EXPECT_EQ(describe(*env.parse(out, ptTicket::scopeJob, &ok)), describe(*merged));
  EXPECT_TRUE(ok);
}

// ---- Device ticket --------------------------------------------------------------------------------

TEST(FeaturesDevice, EachSwitchRemovesExactlyItsFeatures) {
  // Every switch named by the table, alone; and the font-substitution count.
  std::vector<std::string> switches = {"fontSubstitution"};
#define FT_NAME(n) switches.push_back(#n);
  CFG_SWITCHES(FT_NAME)
#undef FT_NAME
  for (const std::string& sw : switches) {
    SCOPED_TRACE(sw);
    Env env;
    ASSERT_TRUE(env.config.set(sw, true));
    bool ok = false;
    ptTicket* t = env.parse(ticketMarkup(kAllFeatures), ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok) << env.logText();
    ptTicket* device = t->getDeviceTicket(env.config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(t->getDeviceTicket(env.config), device);  // made once
    for (const ptFeatureInfo& info : ptFeatureTable) {
      if (!t->features[info.id]) continue;
      bool removed = false;
      if (info.device == ptDeviceRule::onSwitch) removed = (env.config.*info.deviceSwitch)();
      if (info.device == ptDeviceRule::fontSubstitution) removed = env.config.fontSubstitutionCount() != 0;
      // Fixture bindings: document EdgeStitchLeft (kept, gutter 0 when shifting), job BindLeft (removed).
      if (info.device == ptDeviceRule::binding) removed = info.id == ptIdJobBindAllDocuments && env.config.bindingShift();
      EXPECT_EQ(device->features[info.id] == nullptr, removed) << narrow(info.keyword);
      EXPECT_NE(t->features[info.id], nullptr);  // the source keeps everything
    }
  }
}

TEST(FeaturesDevice, BindingRules) {
  const char* booklet =
      R"(<psf:Feature name="psk:DocumentBinding"><psf:Option name="psk:Booklet"><psf:ScoredProperty name="psk:BindingGutter"><psf:ParameterRef name="psk:DocumentBindingGutter"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
      R"(<psf:ParameterInit name="psk:DocumentBindingGutter"><psf:Value xsi:type="xsd:integer">5000</psf:Value></psf:ParameterInit>)";
  const struct {
    const char* sw;
    bool bookletKept;
    bool stitchKept;
    int32_t stitchGutter;
    bool bindKept;
  } cases[] = {{"", true, true, 5000, true},
               {"booklet", false, true, 5000, true},
               {"bindingShift", true, true, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw);
    Env env;
    if (*c.sw) env.config.set(c.sw, true);
    bool ok = false;
    ptTicket* b = env.parse(ticketMarkup(booklet), ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(b->isBooklet());
    EXPECT_EQ(b->getDeviceTicket(env.config)->features[ptIdDocumentBinding] != nullptr, c.bookletKept);
    ptTicket* t = env.parse(ticketMarkup(kAllFeatures), ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok);
    ptTicket* d = t->getDeviceTicket(env.config);
    ASSERT_EQ(d->features[ptIdDocumentBinding] != nullptr, c.stitchKept);
    EXPECT_EQ(d->getBinding()->getGutter(), c.stitchGutter);
    EXPECT_EQ(t->getBinding()->getGutter(), 5000);  // the source ticket keeps its gutter
    EXPECT_EQ(d->features[ptIdJobBindAllDocuments] != nullptr, c.bindKept);
  }
}

// A printable area of 10 units on every side of the media.
class MarginConfig : public SwitchConfig {
 public:
  void queryImageableArea(float width, float height, int32_t, cfgRectF& area, bool, bool) const override {
    area = {10.0f, 10.0f, width - 10.0f, height - 10.0f};
  }
};

TEST(FeaturesBinding, GutterMovesTheBindingEdge) {
  Env env;
  bool ok = false;
  const std::string gutter =
      R"(<psf:ParameterInit name="psk:DocumentBindingGutter"><psf:Value xsi:type="xsd:integer">2540</psf:Value></psf:ParameterInit>)";
  const struct {
    const char* option;
    int32_t orientation;
    bool back;
    bool turn;
    cfgRectF want;
  } cases[] = {
      {"BindLeft", 0, false, false, {19.6f, 10, 806, 1113}},   // 2540 microns = 9.6 units
      {"BindLeft", 0, true, false, {10, 10, 796.4f, 1113}},
      {"BindBottom", 2, false, false, {10, 10, 806, 1103.4f}},
      {"BindTop", 0, true, false, {10, 10, 806, 1103.4f}},
      {"BindRight", 1, false, false, {10, 19.6f, 806, 1113}},
      {"BindLeft", 3, true, false, {10, 19.6f, 806, 1113}},
      {"BindTop", 1, false, true, {1123 - 1113, 19.6f, 1123 - 10, 806}},  // turned into the upright frame
      {"EdgeStitchLeft", 0, false, false, {10, 10, 806, 1113}},          // stitching moves nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.orientation));
    ptTicket* t = env.parse(
        ticketMarkup(std::string(R"(<psf:Feature name="psk:DocumentBinding"><psf:Option name="psk:)") + c.option +
                     R"("><psf:ScoredProperty name="psk:BindingGutter"><psf:ParameterRef name="psk:DocumentBindingGutter"/></psf:ScoredProperty></psf:Option></psf:Feature>)" +
                     gutter),
        ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok);
    MarginConfig config;
    const float media[2] = {816.0f, 1123.0f};
    cfgRectF r;
    t->getBinding()->applyGutter(config, media, c.orientation, r, c.back, c.turn, false);
    EXPECT_NEAR(r.left, c.want.left, 1e-3);
    EXPECT_NEAR(r.top, c.want.top, 1e-3);
    EXPECT_NEAR(r.right, c.want.right, 1e-3);
    EXPECT_NEAR(r.bottom, c.want.bottom, 1e-3);
  }
}

TEST(FeaturesMerge, JobNUpLeavesOnlyTheJobFeature) {
  Env env;
  bool ok = false;
  ptTicket* job = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:JobNUpAllDocumentsContiguously"><psf:Option><psf:ScoredProperty name="psk:PagesPerSheet"><psf:Value xsi:type="xsd:integer">4</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"),
      ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  ptTicket* doc = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:DocumentNUp"><psf:Option><psf:ScoredProperty name="psk:PagesPerSheet"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)"),
      ptTicket::scopeDocument, &ok);
  ASSERT_TRUE(ok);
  ptTicket* merged = job->merge(doc);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(job->merge(doc), merged);
  EXPECT_EQ(merged->getNUp()->pagesPerSheet(), 4);
  EXPECT_EQ(merged->features[ptIdDocumentNUp], nullptr);
  const std::string out = Env::write(merged);
  EXPECT_EQ(out.find("DocumentNUp"), std::string::npos) << out;
  EXPECT_NE(out.find("\"psk:JobNUpAllDocumentsContiguously\""), std::string::npos) << out;
  EXPECT_EQ(doc->getNUp()->pagesPerSheet(), 2);
}

TEST(FeaturesDevice, DeviceTicketWritesCopyCountsWhenTheDeviceCopies) {
  Env env;
  env.config.set("pageCopyCount", true);
  bool ok = false;
  ptTicket* t = env.parse(ticketMarkup(kAllFeatures), ptTicket::scopeJob, &ok);
  ASSERT_TRUE(ok);
  const std::string out = Env::write(t->getDeviceTicket(env.config));
  EXPECT_EQ(out.find("\"psk:PageCopies\""), std::string::npos) << out;  // its parameter went with it
  EXPECT_NE(out.find("\"psk:JobCopiesAllDocuments\""), std::string::npos);
}

}  // namespace

namespace {

// Parameter features share their ParameterInit by count; a holder that goes leaves its mark in the node.
TEST(FeaturesParameters, CloneAndRelease) {
  const struct {
    ptFeatureId id;
    const char* body;
    int32_t leftBehind;
  } cases[] = {
      {ptIdPageCopies, R"(<psf:ParameterInit name="psk:PageCopies"><psf:Value xsi:type="xsd:integer">5</psf:Value></psf:ParameterInit>)", 1},
      {ptIdDocumentPSHalftoneAngle, R"(<psf:ParameterInit name="orv:DocumentPSHalftoneAngle"><psf:Value xsi:type="xsd:integer">45</psf:Value></psf:ParameterInit>)", 2147483647},
      {ptIdDocumentPageRanges, R"(<psf:ParameterInit name="psk:DocumentPageRanges"><psf:Value>4</psf:Value></psf:ParameterInit>)", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Env env;
    bool ok = false;
    ptTicket* t = env.parse(ticketMarkup(c.body), ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok);
    ptNode* node = t->root.firstNode();
    ASSERT_NE(node, nullptr);
    auto* init = static_cast<ptParameterInit*>(node);
    EXPECT_EQ(init->refCount, 1u);
    // A second holder in the same ticket.
    ptElement* second = t->features[c.id]->clone(*t);
    EXPECT_EQ(init->refCount, 2u);
    delete second;
    EXPECT_EQ(init->refCount, 1u);
    if (c.leftBehind >= 0) {
      EXPECT_EQ(static_cast<ptValueInteger*>(init->getValue())->value, c.leftBehind);
    }
    // A ticket without the parameter cannot take a clone.
    ptTicket* bare = env.parse(ticketMarkup(""), ptTicket::scopeJob, &ok);
    try {
      delete t->features[c.id]->clone(*bare);
      ADD_FAILURE() << "cloned without its parameter";
    } catch (const ptException& e) {
      EXPECT_EQ(e.code, 1u);
    }
    // A copy of the ticket holds its own node.
    auto* copy = static_cast<ptTicket*>(t->clone());
    ASSERT_NE(copy->features[c.id], nullptr);
    auto* copied = static_cast<ptParameterInit*>(copy->root.firstNode());
    EXPECT_NE(copied, init);
    EXPECT_EQ(copied->refCount, 1u);
    // The last holder takes the node with it.
    t->replaceSlot(c.id, nullptr);
    EXPECT_EQ(t->root.firstNode(), nullptr);
  }
}

}  // namespace

namespace {

TEST(FeaturesColor, ProfilePartsBecomeRelatedParts) {
  Env env;
  auto* profile = new opcPartManaged(u"/Metadata/out.icc", 11, env.package.get());  // the cache owns it
  auto* rgb = new opcPartManaged(u"/Metadata/rgb.icc", 11, env.package.get());
  bool ok = false;
  ptTicket* t = env.parse(
      ticketMarkup(R"(<psf:Feature name="psk:PageDestinationColorProfile"><psf:Option name="psk:Application"><psf:ScoredProperty name="psk:DestinationColorProfileURI"><psf:ParameterRef name="psk:PageDestinationColorProfileURI"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageDestinationColorProfileURI"><psf:Value>/Metadata/out.icc</psf:Value></psf:ParameterInit>)"
                   R"(<psf:Feature name="psk:PageSourceColorProfile"><psf:Option name="psk:RGB"><psf:ScoredProperty name="psk:SourceColorProfileURI"><psf:ParameterRef name="psk:PageU"/></psf:ScoredProperty></psf:Option><psf:Option name="psk:CMYK"><psf:ScoredProperty name="psk:SourceColorProfileURI"><psf:ParameterRef name="psk:PageM"/></psf:ScoredProperty></psf:Option></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageU"><psf:Value>/Metadata/rgb.icc</psf:Value></psf:ParameterInit>)"
                   R"(<psf:ParameterInit name="psk:PageM"><psf:Value>/Metadata/missing.icc</psf:Value></psf:ParameterInit>)"),
      ptTicket::scopePage, &ok);
  ASSERT_TRUE(ok) << env.logText();
  // In markup order; the missing CMYK profile adds nothing.
  ASSERT_EQ(t->related().size(), 2u);
  EXPECT_EQ(t->related()[0], profile);
  EXPECT_EQ(t->related()[1], rgb);
}

}  // namespace

namespace {

// An Option name whose namespace is declared only on the feature's own element is still written with a
// prefix the root declares, once the typed feature has taken the node over.
TEST(FeaturesWrite, InnerNamespaceOfAKeptOptionName) {
  const char* bodies[] = {
      R"(<psf:Feature name="psk:PageMediaType" xmlns:vnd="urn:vendor:media"><psf:Option name="vnd:Glossy"/></psf:Feature>)",
      R"(<psf:Feature name="psk:JobInputBin" xmlns:vnd="urn:vendor:media"><psf:Option name="vnd:Tray9"/></psf:Feature>)",
      R"(<psf:Feature name="psk:PageMediaSize" xmlns:vnd="urn:vendor:media"><psf:Option name="vnd:Wide"><psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">1</psf:Value></psf:ScoredProperty><psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">2</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>)",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Env env;
    bool ok = false;
    ptTicket* t = env.parse(ticketMarkup(body), ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok);
    bool wrote = false;
    const std::string out = Env::write(t, &wrote);
    ASSERT_TRUE(wrote);
    ptTicket* back = env.parse(out, ptTicket::scopeJob, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(describe(*back), describe(*t));
    EXPECT_NE(out.find("urn:vendor:media"), std::string::npos);
  }
}

}  // namespace
