/*
 * Builds the qzrFont over the part itself, once the xpsFont base is complete, and drops it before
 * that base is destroyed.
 */
#include "filter/raster_font.h"

cimFont::cimFont(qzrFontRip* rip, const char16_t* name, uint32_t type, opcPackage* package)
    : xpsFont(name, type, package), m_font(std::make_unique<qzrFont>(rip, this)) {}

cimFont::cimFont(qzrFontRip* rip, const char16_t* name, cmnStream* local, uint32_t type, opcPackage* package)
    : xpsFont(name, local, type, package), m_font(std::make_unique<qzrFont>(rip, this)) {}

cimFont::~cimFont() { m_font.reset(); }
