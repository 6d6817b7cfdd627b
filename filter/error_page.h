// The job's error log as the error page needs it: its messages written into the error-page template in
// place of the template's marker Glyphs ("ErrorReplaceSentinel"), wrapped to the page's width.
#pragma once

#include <cstdint>

#include "foundation/core/error_log.h"

class xpsPackage;
class xamlNode;

// Registers the library's error-page template ("errorPage_enus.xps" of type "ErrorPages").
void xpsErrorPageRegister() noexcept;

class xpsErrorLog : public cmnErrorLog {
 public:
  using cmnErrorLog::cmnErrorLog;

  // Digests the template package, loads its first page and replaces the sentinel with the events'
  // messages in report order; marks the package as an error page. False (reported) on any failure, the
  // page then left unchanged or partly filled.
  bool attach(xpsPackage& package);

  // Line advance, continuation indent and message advance, in em.
  static constexpr float kLineAdvance = 1.5f;
  static constexpr float kIndent = 1.5f;
  static constexpr float kMessageAdvance = 2.0f;

 private:
  // Lays the messages out in a new Canvas next to the sentinel; `pageBox` in page units.
  void layoutMessages(xamlNode* sentinel, float pageWidth, float pageHeight);
};
