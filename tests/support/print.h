// Readable names for parametrised cases. Without a PrintTo, GoogleTest prints a case struct as its
// bytes, and the test list (and so every CTest name) carries that dump.
//
//   struct Case { const char* label; ... };
//   TSUPPORT_PRINT_BY(Case, label)              // beside Case, in its namespace: gtest prints c.label
//   INSTANTIATE_TEST_SUITE_P(Set, Fixture, ValuesIn(kCases), tsupport::NameBy<&Case::label>());
#pragma once

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#define TSUPPORT_PRINT_BY(Type, field) \
  [[maybe_unused]] inline void PrintTo(const Type& c, std::ostream* os) { *os << ::tsupport::text(c.field); }

namespace tsupport {

// Readable text of a case field: UTF-16 as UTF-8 for ASCII, other units as \uXXXX.
inline std::string text(const std::string& s) { return s; }
inline std::string text(const char* s) { return s ? s : "(null)"; }
inline std::string text(const char16_t* s) {
  if (!s) return "(null)";
  std::string out;
  static const char* digits = "0123456789ABCDEF";
  for (; *s; ++s) {
    if (*s >= 0x20 && *s < 0x7F) {
      out += static_cast<char>(*s);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += digits[(*s >> shift) & 15];
    }
  }
  return out;
}

// A test name from any text: letters and digits kept, every other run of characters one '_'.
inline std::string testName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c))
      out += static_cast<char>(c);
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "case" : out;
}

// Name generator for INSTANTIATE_TEST_SUITE_P: the case's text field, made a valid name, with the
// case's index appended so two cases of the same text stay apart.
template <auto Field>
struct NameBy {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return testName(text(info.param.*Field)) + "_" + std::to_string(info.index);
  }
};

}  // namespace tsupport
