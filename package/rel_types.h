// Relationship types of the XPS package that the package model follows or writes.
#pragma once

inline constexpr char16_t xpsRelTypeFixedRepresentation[] = u"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr char16_t xpsRelTypeDiscardControl[] = u"http://schemas.microsoft.com/xps/2005/06/discard-control";
inline constexpr char16_t opcRelTypeThumbnail[] =
    u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr char16_t xpsRelTypePrintTicket[] = u"http://schemas.microsoft.com/xps/2005/06/printticket";
