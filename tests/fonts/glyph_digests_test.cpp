// Every mode of glyph production (hinted and not, edge flags and crossing lists, turns, emboldening,
// the three outline kinds, the contour-direction pass) over the installed TrueType and CFF fonts, as
// the digests glyph_digests prints: recorded as outputs, so that the 64-bit and the 32-bit runs must
// make the same glyph bits, outlines and metrics (a sample of every 29th glyph; the tool run by hand
// over every glyph is the check of changes to the engine).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/digest.h"
#include "tests/support/run.h"

TEST(GlyphDigests, EveryModeMakesGlyphs) {
  int status = -1;
  const std::string out = tsupport::run("'" + std::string(GLYPH_DIGESTS_TOOL) + "' 29", &status);
  ASSERT_EQ(status, 0);
  std::istringstream in(out);
  std::string font, mode, digest;
  long bytes = 0, glyphs = 0;
  int ppem = 0, lines = 0;
  while (in >> font >> bytes >> mode >> ppem >> glyphs >> digest) {
    EXPECT_GT(glyphs, 0) << font << " " << mode << " " << ppem;
    const std::string label = font + "/" + mode + "/" + std::to_string(ppem);
    tsupport::recordOutput(label.c_str(), digest.data(), digest.size());
    ++lines;
  }
  if (lines == 0) GTEST_SKIP() << "none of the fonts is installed";
}
