/*
 * Turns matrix text and MatrixTransform elements into nodes and writes them back as XML. An
 * attribute either resolves to the shared resource node or yields a new private node, while an
 * element goes through the attribute grammar into a temporary record from which the node is built.
 * Keyed and private nodes share the writer, which tells them apart by whether key() is null.
 */
#include "markup/xaml_matrix.h"

#include <cstddef>
#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_scan.h"

namespace {

struct MatrixRecord {
  xamlMatrix_t matrix;
  const char16_t* key;
};

// Each parser writes through a void pointer at the given offset, so its output type must match
// that MatrixRecord field. Key has to stay the second entry, because Parse tests bit 0x2 of the
// seen mask for it.
const xamlAttribute_t kMatrixEntries[] = {
    {u"Matrix", -1, 0, xamlAttribute_t::flagRequired, offsetof(MatrixRecord, matrix), xamlMatrix::ParseMatrix},
    {u"Key", 9, 1, 0, offsetof(MatrixRecord, key), xamlAttribute_t::ParseKey},
};
const xamlAttributes_t kMatrixGrammar = {2, 0x1, kMatrixEntries};

}  // namespace

void xamlMatrix::ParseMatrix(xamlStParse* ctx, const char16_t* text, void* out) {
  float v[6];
  const char16_t* p = xamlSkipSpace(text);
  bool ok = true;
  for (int i = 0; i < 6 && ok; ++i) {
    if (i) {
      p = xamlSkipSpace(p);
      if (*p != u',') {
        ok = false;
        break;
      }
      p = xamlSkipSpace(p + 1);
    }
    ok = xamlScanNumber(p, v[i], p);
  }
  if (!ok || *xamlSkipSpace(p) != 0)
    cmnErrorLog::Add(2, 1, 2, "xamlMatrix::ParseMatrix", "%ls[%u]: Invalid matrix format; val: %ls", ctx->partName(),
                     ctx->line(), text);
  // The text "1,0,0,1,10,20" ends here with dx 10 and dy 20. The values pass through a local
  // array, so the destination is not touched while scanning.
  xamlMatrix_t& m = *static_cast<xamlMatrix_t*>(out);
  m.m11 = v[0];
  m.m12 = v[1];
  m.m21 = v[2];
  m.m22 = v[3];
  m.dx = v[4];
  m.dy = v[5];
}

void xamlMatrix::ParseRscRefMatrix(xamlStParse* ctx, const char16_t* text, void* out) {
  static const char* const kSource = "xamlMatrix::ParseRscRefMatrix";
  xamlNode*& result = *static_cast<xamlNode**>(out);
  // Only a brace in the very first position selects a reference; with white space before it the
  // text is scanned as numbers.
  if (text[0] == u'{') {
    std::u16string key;
    if (!parseStaticResourceRef(text, key))
      cmnErrorLog::Add(2, 1, 2, kSource, "%ls[%u]: Invalid resource reference format; ref: %ls", ctx->partName(),
                       ctx->line(), text);
    xamlNode* n = ctx->findMatrix(key.c_str());
    if (!n)
      cmnErrorLog::Add(5, 2, 2, kSource, "%ls[%u]: Failed to resolve named matrix; nm: %ls", ctx->partName(),
                       ctx->line(), key.c_str());
    result = n;
    return;
  }
  xamlMatrix_t m{};
  ParseMatrix(ctx, text, &m);
  xamlNode* n = nullptr;
  try {
    // A cmnException passes through unchanged, while any other standard exception leaves n null
    // and ends in the creation error below.
    n = ctx->m_factory->createMatrix(m);
  } catch (const cmnException&) {
    throw;
  } catch (const std::exception&) {
  }
  if (!n)
    cmnErrorLog::Add(4, 5, 2, kSource, "%ls[%u]: Failed to create matrix object", ctx->partName(), ctx->line());
  result = n;
}

xamlNode* xamlMatrix::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  static const char* const kSource = "xamlMatrix::Parse";
  MatrixRecord rec{};
  uint32_t seen = 0;
  if (!kMatrixGrammar.parse(ctx, attributes, &rec, &seen))
    cmnErrorLog::Add(2, 1, 2, kSource, "%ls[%u]: Failed to parse attributes", ctx->partName(), ctx->line());
  // This has to come before the constructor: without a Key attribute rec.key stays null, and
  // xamlMatrixRsc builds a string from it.
  xamlCheckKeyRule(ctx, inDictionary, (seen & 0x2) != 0, kSource, u"MatrixTransform");
  if (inDictionary) return new xamlMatrixRsc(rec.matrix, rec.key);
  return new xamlMatrix(rec.matrix);
}

xamlNode* xamlMatrix::clone(xamlStClone*) { return new xamlMatrix(m_matrix); }
// The keyed class does not override this, so copying a resource gives a private matrix without a
// key, whereas cloning it keeps the key.
xamlNode* xamlMatrix::copy() { return new xamlMatrix(m_matrix); }

bool xamlMatrix::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(1);
    xmlNamespace* keyNs = st->ns(9);
    xmlAttributes attrs(4);
    st->addMatrix(attrs, u"Matrix", nullptr, m_matrix);
    const char16_t* k = key();
    if (k) st->addString(attrs, u"Key", keyNs, k);
    // The key namespace is declared only when a Key attribute was added.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    if (!st->m_writer->beginElement(u"MatrixTransform", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs))
      return false;
    return st->m_writer->endElement(u"MatrixTransform", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

xamlNode* xamlMatrixRsc::clone(xamlStClone*) { return new xamlMatrixRsc(m_matrix, m_key.c_str()); }
xamlNode* xamlMatrixRsc::privatize() { return new xamlMatrix(m_matrix); }
