// The MatrixTransform element: a matrix as a node, private or keyed in a resource dictionary.
#pragma once

#include <string>

#include "markup/xaml_node.h"

class xamlStParse;
class xmlAttributes;

class xamlMatrix : public xamlNode {
 public:
  explicit xamlMatrix(const xamlMatrix_t& m) noexcept : xamlNode(xamlIdMatrixTransform), m_matrix(m) {}

  // Matrix text: six numbers separated by commas, white space around them; the identity flag is left
  // as the caller set it.
  static void ParseMatrix(xamlStParse* ctx, const char16_t* text, void* out);
  // Transform attributes: "{StaticResource key}" names a MatrixTransform resource (the shared node is
  // the result); anything else is matrix text for a new private node.
  static void ParseRscRefMatrix(xamlStParse* ctx, const char16_t* text, void* out);
  // The element's attributes; inside a dictionary the keyed form.
  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  bool write(xamlStWrite* state) override;

  const xamlMatrix_t& matrix() const noexcept { return m_matrix; }
  xamlMatrix_t& matrix() noexcept { return m_matrix; }

 protected:
  xamlMatrix_t m_matrix;
};

class xamlMatrixRsc : public xamlMatrix {
 public:
  xamlMatrixRsc(const xamlMatrix_t& m, const char16_t* key) : xamlMatrix(m), m_key(key) {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};
