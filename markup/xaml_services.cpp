/*
 * Answers the markup's questions about parts from the package itself. Parts are found through the
 * package's cache, and their kind is tested with dynamic_cast, so a part of another kind gets a
 * null, false or "other" answer. The standard profile, font and glyph source lookups answer null
 * here; a derived class overrides them to supply real objects.
 */
#include "markup/xaml_services.h"

#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "package/font_part.h"
#include "package/markup_compat.h"
#include "package/profile_part.h"
#include "package/resource_dict.h"

opcPart* xamlServices::findPart(opcPart* from, const char16_t* name) {
  if (!from || !from->package()) return nullptr;
  return from->package()->cache().find(name);
}

xamlResourceDictionary* xamlServices::dictionaryOf(opcPart* part) {
  auto* d = dynamic_cast<xpsResourceDict*>(part);
  return d ? d->dictionary() : nullptr;
}

// The part must not be null. Propagation reaches one level: relations of the related parts are not
// followed.
void xamlServices::markDictionary(opcPart* part, bool propagate) {
  part->markAdd();
  if (propagate)
    for (opcPart* r : part->related()) r->markAdd();
}

opcPart* xamlServices::standardProfile(opcPart*, int32_t) { return nullptr; }
// The standard profiles are known by their colour-manager slot: 1 sRGB, 2 scRGB.
int32_t xamlServices::profileKind(opcPart* profile) {
  // The cast of a null pointer is null, so a null profile ends as profileOther.
  auto* p = dynamic_cast<xpsProfile*>(profile);
  if (p && p->standardSlot() == 1) return profileSRgb;
  if (p && p->standardSlot() == 2) return profileScRgb;
  return profileOther;
}

bool xamlServices::profileChannelCount(opcPart* profile, uint32_t& count) {
  auto* p = dynamic_cast<xpsProfile*>(profile);
  return p && p->channelCount(count);
}

int xamlServices::parseFiltered(xmlReader& reader, opcPart* part, xmlConsumer& consumer, void* user) {
  if (!part) return reader.parse(consumer, user);
  // Standard namespaces have the same index in every table: the set is made once.
  static const cmnSet kUnderstood = [] {
    cmnSet s;
    for (uint32_t index : {xmlNsXml, xmlNsXps, xmlNsResourceKey, xmlNsMarkupCompatibility}) s.set(index);
    return s;
  }();
  // The filter lives on the stack for this one parse and stands in for the consumer, which is
  // handed to it together with the user pointer.
  opcMarkup filter(part, kUnderstood, &consumer, user);
  return reader.parse(filter);  // the filter takes the reader as its user argument
}

qzrFont* xamlServices::fontOf(opcPart*) { return nullptr; }
xamlGlyphSources* xamlServices::glyphSources() { return nullptr; }
const char16_t* xamlServices::deviceFontName(opcPart* fontPart) {
  auto* f = dynamic_cast<xpsFont*>(fontPart);
  return f && (f->flags() & xpsFont::flagDeviceFont) ? f->deviceFont() : nullptr;
}

xamlServices& xamlDefaultServices() noexcept {
  // Built on the first call and shared by all later callers.
  static xamlServices services;
  return services;
}
