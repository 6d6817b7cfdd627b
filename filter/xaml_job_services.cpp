/*
 * Answers the page markup's font requests, with null for parts other than cimFont or while no rip
 * is set.
 */
#include "filter/xaml_job_services.h"

#include "filter/raster_font.h"

qzrFont* cimXamlServices::fontOf(opcPart* fontPart) {
  auto* f = dynamic_cast<cimFont*>(fontPart);
  return f ? f->font() : nullptr;
}

xamlGlyphSources* cimXamlServices::glyphSources() { return m_sources.rip() ? &m_sources : nullptr; }
