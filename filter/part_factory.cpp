/*
 * Turns a part type number into a new part object, choosing the class in layers. cimPartFactory
 * first takes fonts and images for the raster side when a consumer is bound, xpsPartFactory then
 * picks the package model's class, and opcPartFactory gets the types neither handles. The class is
 * fixed when the part is made, so setConsumer must come before the parts that should be
 * raster-side ones. Exceptions are caught in each operation, and callers have to test for null.
 */
#include "filter/part_factory.h"

#include <exception>

#include "filter/consumer.h"
#include "filter/raster_font.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "image/image_part.h"
#include "image/raster_image.h"
#include "package/content_types.h"
#include "package/discard_control.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/font_part.h"
#include "package/package_root.h"
#include "package/page.h"
#include "package/profile_part.h"
#include "package/resource_dict.h"
#include "ticket/ticket.h"

namespace {

constexpr const char* kCreate = "xpsPartFactory::create";

// opcTypeImageAny is not among them: it asks for detection and has to be replaced by a concrete
// type before this test.
bool isImageType(uint32_t type) {
  return type == opcTypeJpeg || type == opcTypePng || type == opcTypeTiff || type == opcTypeHdPhoto;
}

// What the factory does with an exception: cmnException was reported where it was thrown; any other is
// reported here. Reporting itself must not throw out of the factory.
void reportException(const std::exception& e, int facility, const char* source) noexcept {
  if (dynamic_cast<const cmnException*>(&e)) return;
  try {
    cmnErrorLog::Add(facility, 6, 1, source, "Exception - %s", e.what());
  } catch (const std::exception&) {
  }
}

}  // namespace

opcPart* xpsPartFactory::createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) {
  try {
    switch (type) {
      case opcTypeFont: return new xpsFont(uri, local, type, package);
      case opcTypeColorProfile: return new xpsProfile(uri, local, package);
      case opcTypePrintTicket: return new ptTicketLocal(uri, local, package);
      case opcTypeImageAny:
        // Detection replaces the type, so the image is built with a concrete one; getting
        // opcTypeImageAny back means the stream was not recognized.
        type = xpsImage::TypeDetect(local);
        if (type == opcTypeImageAny) {
          cmnErrorLog::Add(0, 6, 1, kCreate, "Unable to determine image type from stream; uri: %ls", uri ? uri : u"<nul>");
          return nullptr;
        }
        return new xpsImage(uri, local, type, package);
      default:
        if (isImageType(type)) return new xpsImage(uri, local, type, package);
        return opcPartFactory::createLocal(uri, local, type, package);
    }
  } catch (const std::exception& e) {
    reportException(e, 0, kCreate);
  }
  return nullptr;
}

// Makes parts that have no URI. Fixed pages are not among its own cases; a blank page needs a size
// and an orientation, which createPage takes.
opcPart* xpsPartFactory::createNew(uint32_t type, opcPackage* package) {
  try {
    switch (type) {
      case opcTypeFixedDocument: return new xpsDocument(package);
      case opcTypeFixedDocumentSequence: return new xpsDocumentSeq(package);
      case opcTypePrintTicket: return new ptTicket(package);
      case opcTypeResourceDictionary: return new xpsResourceDict(package, m_markup);
      default: return opcPartFactory::createNew(type, package);
    }
  } catch (const std::exception& e) {
    reportException(e, 0, kCreate);
  }
  return nullptr;
}

opcPart* xpsPartFactory::create(const char16_t* uri, uint32_t type, opcPackage* package) {
  try {
    switch (type) {
      case opcTypeFixedDocument: return new xpsDocument(uri, package);
      case opcTypeFixedDocumentSequence: return new xpsDocumentSeq(uri, package);
      case opcTypeFixedPage: return new xpsPage(uri, package, m_markup);
      case opcTypeDiscardControl: return new xpsDiscard(uri, package);
      case opcTypeFont:
      // One class serves both font types, so the type goes along to tell them apart.
      case opcTypeObfuscatedFont: return new xpsFont(uri, type, package);
      case opcTypeColorProfile: return new xpsProfile(uri, package);
      case opcTypePrintTicket: return new ptTicket(uri, package);
      case opcTypeResourceDictionary: return new xpsResourceDict(uri, package, m_markup);
      // The package layer below knows these two by number only; their classes are the package model's.
      case opcTypeRoot: return new opcRoot(package);
      case opcTypeContentTypesRequest: return new opcContentTypes(package);
      default:
        if (isImageType(type)) return new xpsImage(uri, type, package);
        return opcPartFactory::create(uri, type, package);
    }
  } catch (const std::exception& e) {
    reportException(e, 6, kCreate);
  }
  return nullptr;
}

xpsPage* xpsPartFactory::createPage(float width, float height, uint32_t orientation, ptTicket* ticket,
                                    opcPackage* package) {
  try {
    // When the constructor throws, the language frees the allocated storage, so the null answer
    // leaves no half-built page behind.
    return new xpsPage(width, height, orientation, ticket, package, m_markup);
  } catch (const std::exception& e) {
    reportException(e, 0, "xpsPartFactory::createPage");
  }
  return nullptr;
}

xpsResourceDict* xpsPartFactory::createDictionary(opcPackage* package) {
  try {
    return new xpsResourceDict(package, m_markup);
  } catch (const std::exception& e) {
    reportException(e, 0, "xpsPartFactory::createDictionary");
  }
  return nullptr;
}

// The raster-side font and image classes come with the font rip and the image decoding of the consumer;
// until a consumer is bound (or while it has no rip), fonts and images are the package model's parts.
opcPart* cimPartFactory::createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) {
  // The type must be concrete before the class is chosen below. A stream detected as opcTypePng
  // becomes a qzrImage when a consumer is bound and an xpsImage otherwise. An unrecognized stream
  // answers null without a log entry, unlike in the base class.
  if (type == opcTypeImageAny) {
    try {
      type = xpsImage::TypeDetect(local);
    } catch (const std::exception&) {
      return nullptr;
    }
    if (type == opcTypeImageAny) return nullptr;
  }
  if (type == opcTypeFont || type == opcTypeObfuscatedFont) {
    try {
      // The rip is looked up at each call, and without one the font is still made here, so neither
      // font type goes on to the base createLocal.
      if (qzrFontRip* rip = m_consumer ? m_consumer->fontRip() : nullptr) return new cimFont(rip, uri, local, type, package);
      return new xpsFont(uri, local, type, package);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // Images need only the consumer, not its font rip: a consumer without a rip gives raster images
  // beside plain xpsFont parts.
  if (m_consumer && isImageType(type)) {
    try {
      return new qzrImage(m_consumer->memory(), uri, local, type, package, &m_consumer->colors());
    } catch (const std::exception& e) {
      reportException(e, 0, kCreate);
      return nullptr;
    }
  }
  return xpsPartFactory::createLocal(uri, local, type, package);
}

opcPart* cimPartFactory::create(const char16_t* uri, uint32_t type, opcPackage* package) {
  if (type == opcTypeFont || type == opcTypeObfuscatedFont) {
    // Without a rip, control falls through to xpsPartFactory::create, which makes an xpsFont. With
    // one, a cimFont that fails to build answers null and is not replaced by an xpsFont.
    if (qzrFontRip* rip = m_consumer ? m_consumer->fontRip() : nullptr) {
      try {
        return new cimFont(rip, uri, type, package);
      } catch (const std::exception& e) {
        reportException(e, 6, kCreate);
        return nullptr;
      }
    }
  }
  if (m_consumer && isImageType(type)) {
    try {
      return new qzrImage(m_consumer->memory(), uri, type, package, &m_consumer->colors());
    } catch (const std::exception& e) {
      reportException(e, 6, kCreate);
      return nullptr;
    }
  }
  return xpsPartFactory::create(uri, type, package);
}
