// FreeType's entry points the font code uses, defined here and forwarded to the library
// opened with the first font: a run that draws no text (a script, a server-side tool, a
// headless test) does not load FreeType and the libraries it depends on.
//
// A missing FreeType throws std::runtime_error naming it from the first call.
//
// Thread: any (the library is opened under a function-local static).
#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/DynamicLibrary.h"

namespace {

// clang-format off
#define EH_FT_FUNCTIONS(X) \
  X(FT_Init_FreeType) \
  X(FT_Done_FreeType) \
  X(FT_New_Face) \
  X(FT_Done_Face) \
  X(FT_Set_Pixel_Sizes) \
  X(FT_Load_Char)
// clang-format on

EH_DYNAMIC_API(FreeType, EH_FT_FUNCTIONS, "libfreetype.so.6", "libfreetype.so");

const FreeType& Lib() {
  static const FreeType ft;
  return ft;
}

}  // namespace

FT_Error FT_Init_FreeType(FT_Library* library) {
  return Lib().FT_Init_FreeType(library);
}
FT_Error FT_Done_FreeType(FT_Library library) {
  return Lib().FT_Done_FreeType(library);
}
FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
  return Lib().FT_New_Face(library, path, index, face);
}
FT_Error FT_Done_Face(FT_Face face) {
  return Lib().FT_Done_Face(face);
}
FT_Error FT_Set_Pixel_Sizes(FT_Face face, FT_UInt width, FT_UInt height) {
  return Lib().FT_Set_Pixel_Sizes(face, width, height);
}
FT_Error FT_Load_Char(FT_Face face, FT_ULong code, FT_Int32 flags) {
  return Lib().FT_Load_Char(face, code, flags);
}
