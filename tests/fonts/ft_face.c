/* Prints what FreeType reads of one face of a font file in memory (FT_New_Memory_Face): its family and
   style names, glyph count and the file's face count. usage: ft_face FILE [FACE] */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc(size > 0 ? (size_t)size : 1);
  if (!data || fread(data, 1, (size_t)size, f) != (size_t)size) return 2;
  fclose(f);
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib)) return 2;
  if (FT_New_Memory_Face(lib, data, size, argc > 2 ? atol(argv[2]) : 0, &face)) return 3;
  printf("family %s\nstyle %s\nglyphs %ld\nfaces %ld\n", face->family_name ? face->family_name : "",
         face->style_name ? face->style_name : "", (long)face->num_glyphs, (long)face->num_faces);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  free(data);
  return 0;
}
