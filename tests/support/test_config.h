// A configuration made from settings the test fills in, with an empty override record: the base of the
// configurations the package, markup, feature and fuzz code is run with.
#pragma once

#include "config/cfg_base.h"

namespace tsupport {

class TestConfig : public cfgBase {
 public:
  explicit TestConfig(const cfgSettings& settings = cfgSettings::ownDefaults(), const char16_t* printerName = u"test")
      : cfgBase(settings, printerName, nullptr, nullptr, &s_noOverrides) {}

 private:
  static inline const cfgOverrides s_noOverrides{};
};

}  // namespace tsupport
