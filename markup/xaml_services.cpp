#include "markup/xaml_services.h"

#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_reader.h"

opcPart* xamlServices::findPart(opcPart* from, const char16_t* name) {
  if (!from || !from->package()) return nullptr;
  return from->package()->cache().find(name);
}

xamlResourceDictionary* xamlServices::dictionaryOf(opcPart*) { return nullptr; }

void xamlServices::markDictionary(opcPart* part, bool propagate) {
  part->markAdd();
  if (propagate)
    for (opcPart* r : part->related()) r->markAdd();
}

opcPart* xamlServices::standardProfile(opcPart*, int32_t) { return nullptr; }
int32_t xamlServices::profileKind(opcPart*) { return profileOther; }
bool xamlServices::profileChannelCount(opcPart*, uint32_t&) { return false; }

int xamlServices::parseFiltered(xmlReader& reader, opcPart*, xmlConsumer& consumer, void* user) {
  return reader.parse(consumer, user);
}

xamlServices& xamlDefaultServices() noexcept {
  static xamlServices services;
  return services;
}
