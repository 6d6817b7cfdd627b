// Option features that keep one code for the selected Option: collation, page order, duplex and the
// PostScript options. Each class is described by a constant spec (its names and namespace rule).
#pragma once

#include "ticket/feature_element.h"

struct ptChoiceName {
  const char16_t* name;
  uint32_t code;
};

struct ptChoiceSpec {
  ptFeatureId id;
  const char16_t* keyword;
  uint32_t nsIndex;     // namespace of the keyword and of the written Option
  bool checkNamespace;  // false: the Option's namespace is not looked at
  const ptChoiceName* names;
  uint32_t count;
};

class ptChoice : public ptElement {
 public:
  // Option selection: first Option (none: 1), namespace (other: 4 when checked), name (unknown: 1). The
  // Feature node is consumed by the caller once every part of the feature is read (see consume).
  ptChoice(const ptChoiceSpec& spec, ptTicket& ticket, ptNode* feature);
  ptChoice(const ptChoiceSpec& spec, uint32_t code) : ptElement(spec.id), m_spec(spec), m_code(code) {}

  const char16_t* keyword() const override { return m_spec.keyword; }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  uint32_t code() const { return m_code; }
  void setCode(uint32_t code) { m_code = code; }
  const ptChoiceSpec& spec() const { return m_spec; }
  const char16_t* optionName() const;  // the name of the current code

 protected:
  // Feature {keyword} -> Option {name of the code}; the caller may append more to the Option.
  ptNode* buildFeature(xmlNamespaceTbl& table, ptNode** option) const;
  static ptNode* selectOption(const ptChoiceSpec& spec, ptTicket& ticket, ptNode* feature, uint32_t* code);

  const ptChoiceSpec& m_spec;
  uint32_t m_code;
};

// Concrete option classes: only the choice table (ptChoiceSpec), the constructors and clone differ.
#define PT_CHOICE_CLASS(Class, Base, Spec)                                                   \
  class Class final : public Base {                                                          \
   public:                                                                                   \
    Class(ptTicket& ticket, ptNode* feature);                                                \
    explicit Class(uint32_t code) : Base(Spec, code) {}                                      \
    ptElement* clone(ptTicket&) const override { return new Class(m_code); }                 \
  };

extern const ptChoiceSpec ptDocumentCollateSpec, ptJobCollateSpec, ptJobPageOrderSpec, ptPsDocFormatSpec,
    ptPsDocControlDSpec, ptPsDocErrorPageSpec, ptPageOrientationSpec, ptPageBlackTextSpec, ptPageDeviceFontSubSpec,
    ptPageForceFrontSpec, ptPageBorderlessSpec, ptPageMirrorImageSpec, ptPageRotate180Spec, ptPageNegativeImageSpec;

class ptCollate : public ptChoice {
 public:
  using ptChoice::ptChoice;
  bool isCollated() const { return m_code != 0; }
};
PT_CHOICE_CLASS(ptDocumentCollate, ptCollate, ptDocumentCollateSpec)
PT_CHOICE_CLASS(ptJobCollate, ptCollate, ptJobCollateSpec)
PT_CHOICE_CLASS(ptJobPageOrder, ptChoice, ptJobPageOrderSpec)
PT_CHOICE_CLASS(ptPsDocFormat, ptChoice, ptPsDocFormatSpec)
PT_CHOICE_CLASS(ptPsDocControlD, ptChoice, ptPsDocControlDSpec)
PT_CHOICE_CLASS(ptPsDocErrorPage, ptChoice, ptPsDocErrorPageSpec)
// The on/off and orientation options of a page.
PT_CHOICE_CLASS(ptPageOrientation, ptChoice, ptPageOrientationSpec)
PT_CHOICE_CLASS(ptPageBlackText, ptChoice, ptPageBlackTextSpec)
PT_CHOICE_CLASS(ptPageDeviceFontSub, ptChoice, ptPageDeviceFontSubSpec)
PT_CHOICE_CLASS(ptPageForceFront, ptChoice, ptPageForceFrontSpec)
PT_CHOICE_CLASS(ptPageBorderless, ptChoice, ptPageBorderlessSpec)
PT_CHOICE_CLASS(ptPageMirrorImage, ptChoice, ptPageMirrorImageSpec)
PT_CHOICE_CLASS(ptPageRotate180, ptChoice, ptPageRotate180Spec)
PT_CHOICE_CLASS(ptPageNegativeImage, ptChoice, ptPageNegativeImageSpec)

// Duplex: code 0 "OneSided", 1 "TwoSidedShortEdge", 2 "TwoSidedLongEdge"; mode 0 "Automatic", 1 "Manual"
// (read and written for the two-sided codes only).
class ptDuplex : public ptChoice {
 public:
  ptDuplex(const ptChoiceSpec& spec, ptTicket& ticket, ptNode* feature);
  ptDuplex(const ptChoiceSpec& spec, uint32_t code, uint32_t mode) : ptChoice(spec, code), m_mode(mode) {}
  ptNode* toFeature(xmlNamespaceTbl& table) const override;
  uint32_t mode() const { return m_mode; }

 protected:
  uint32_t m_mode = 0;
};

extern const ptChoiceSpec ptDocumentDuplexSpec, ptJobDuplexSpec;

#define PT_DUPLEX_CLASS(Class, Spec)                                                         \
  class Class final : public ptDuplex {                                                      \
   public:                                                                                   \
    Class(ptTicket& ticket, ptNode* feature);                                                \
    Class(uint32_t code, uint32_t mode) : ptDuplex(Spec, code, mode) {}                      \
    ptElement* clone(ptTicket&) const override { return new Class(m_code, m_mode); }         \
  };
PT_DUPLEX_CLASS(ptDocumentDuplex, ptDocumentDuplexSpec)
PT_DUPLEX_CLASS(ptJobDuplex, ptJobDuplexSpec)
