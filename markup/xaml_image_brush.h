// The image brush: an image part of the package painted through an element's coverage. Its Viewbox (1/96
// inch of the image) is mapped onto the Viewport, transformed by the brush's Transform and, with a
// TileMode, repeated; the image may name the colour profile of its pixels (ColorConvertedBitmap). The
// image objects decode, convert and resample; the brush decides what part of the image is needed, where it
// lands and how it is painted.
#pragma once

#include <cstdint>
#include <string>

#include "markup/xaml_tiled_brush.h"

class cfgBase;
class opcPart;
class qzrImage;

class xamlImageBrush : public xamlTiledBrush {
 public:
  // The parsed ImageSource: the image part and the profile part (null without ColorConvertedBitmap).
  struct Source {
    opcPart* image;
    opcPart* profile;
  };

  // Takes one reference on the image and on the profile.
  xamlImageBrush(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                 int32_t tileMode, opcPart* image, opcPart* profile);
  xamlImageBrush(const xamlImageBrush& other);
  xamlImageBrush(const xamlImageBrush& other, xamlStClone* state);
  ~xamlImageBrush() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  // ImageSource: an image URI, or "{ColorConvertedBitmap image profile}". The destination is a Source.
  static void ParseImageUri(xamlStParse* ctx, const char16_t* value, void* dest);
  // ImageBrush.Transform.
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);

  // Whether the configuration converts the kind of this image part (HD Photo, TIFF, PNG, JPEG; any
  // other part converts never): a shared brush over such an image is made private before drawing.
  static bool convertsImage(const opcPart* image, const cfgBase* config);
  // The elements' brush preparation: a shared image brush whose image converts is replaced by its
  // private copy (released once); anything else is left as it is.
  static void privatizeConverting(xamlNode*& brush, const cfgBase* config);

  opcPart* image() const noexcept { return m_image; }
  opcPart* profile() const noexcept { return m_profile; }
  // The raster image behind the part; null when the package made a plain part for it.
  qzrImage* raster() const noexcept;
  const xamlRect_t& imageArea() const noexcept { return m_imageArea; }

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  void collectSubtreeParts(xamlStWrite* state) override;
  uint16_t contentFlags(bool recompute) override;
  void addRef() override;
  void release() override;
  bool write(xamlStWrite* state) override;

  // ---- brush slots ----
  void paint(const qzrRect_t& rect, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask, float opacity,
             qzrBitmap& dst, uint32_t* tag) override;

 private:
  // The device rectangle image pixels reach under the brush matrix `b` (the device viewport when the
  // Viewbox lies inside the image); empty when the image cannot tell its size.
  xamlRect_t areaUnder(const xamlMatrix_t& b);
  void paintUntiled(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask, float opacity,
                    qzrBitmap& d, uint32_t* tag, const xamlMatrix_t& b, const qzrPixelFormat_t& f);
  void paintTiled(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask, float opacity,
                  qzrBitmap& d, uint32_t* tag, const xamlMatrix_t& b, const qzrPixelFormat_t& f);
  bool paintPass(int32_t variant, const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, qzrBitmap& accumulated,
                 const qzrBitmap* mask, float opacity, qzrBitmap& d, uint32_t* tag, const xamlMatrix_t& b,
                 const qzrPixelFormat_t& f);

  opcPart* m_image;
  opcPart* m_profile;
  xamlRect_t m_imageArea = xamlRect_t::empty();
};

class xamlImageBrushRsc : public xamlImageBrush {
 public:
  xamlImageBrushRsc(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                    int32_t tileMode, opcPart* image, opcPart* profile, const char16_t* key)
      : xamlImageBrush(opacity, transform, viewbox, viewport, tileMode, image, profile), m_key(key ? key : u"") {}
  xamlImageBrushRsc(const xamlImageBrush& other, xamlStClone* state, const char16_t* key)
      : xamlImageBrush(other, state), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};
