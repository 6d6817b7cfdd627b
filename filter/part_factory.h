// The part factories of a print job. xpsPartFactory makes the XPS part classes of the package model for
// every part type; cimPartFactory, the one a job uses, adds the raster-side font and image classes that
// the rasterizer draws from, reached through the consumer. Both also make blank pages and empty resource
// dictionaries for the layout stages. No operation throws: every failure answers null.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_factory.h"
#include "layout/layout.h"

class cimConsumer;
class ptTicket;
class xamlFactory;
class xpsPage;
class xpsPageMarkup;
class xpsResourceDict;

class xpsPartFactory : public opcPartFactory, public xpsLayoutPageFactory {
 public:
  // The markup services are borrowed; pages and dictionaries made here use them.
  explicit xpsPartFactory(xpsPageMarkup* markup) noexcept : m_markup(markup) {}

  opcPart* createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) override;
  opcPart* createNew(uint32_t type, opcPackage* package) override;
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override;
  // A blank page, {width, height} in 1/96 inch (swapped for orientations 1 and 3).
  xpsPage* createPage(float width, float height, uint32_t orientation, ptTicket* ticket, opcPackage* package) override;
  virtual xpsResourceDict* createDictionary(opcPackage* package);

  xpsPageMarkup* markup() const noexcept { return m_markup; }

 private:
  xpsPageMarkup* m_markup;
};

class cimPartFactory : public xpsPartFactory {
 public:
  // The XAML factory is borrowed and lives for the job.
  cimPartFactory(xamlFactory* xaml, xpsPageMarkup* markup) noexcept : xpsPartFactory(markup), m_xaml(xaml) {}

  opcPart* createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) override;
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override;

  xamlFactory* xaml() const noexcept { return m_xaml; }
  // The consumer stores itself here when it is built; it reaches the font rip and the memory and colour
  // managers.
  void setConsumer(cimConsumer* consumer) noexcept { m_consumer = consumer; }
  cimConsumer* consumer() const noexcept { return m_consumer; }

 private:
  xamlFactory* m_xaml;
  cimConsumer* m_consumer = nullptr;
};
