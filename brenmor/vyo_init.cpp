// Initialisation: the context, the option string, the configuration and the callback table.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brenmor/vyo_context.h"
#include "platform/pal_library.h"

namespace {

// Binds numbered library entry points into a function table, remembers the module's own handle and
// folder, and creates or frees the context each callback receives. vyoImportsResolve has to
// succeed before its table is passed to vyoInitialize, which copies it into the new context. The
// handle and folder are process-wide and independent of any context; the PJL code reads the folder
// when it checks a job's screen file.
struct Import {
  uint32_t ordinal;
  size_t offset;  // of the member in VyoImports
};
#define VYO_IMPORT(n, member) {n, offsetof(VyoImports, member)}
constexpr Import kImports[] = {
    VYO_IMPORT(10, jobDataWrite),         VYO_IMPORT(11, logEvent),
    VYO_IMPORT(15, halftoneCreate),       VYO_IMPORT(16, halftoneDestroy),
    VYO_IMPORT(17, halftoneLoad),         VYO_IMPORT(18, halftoneTextureImage),
    VYO_IMPORT(19, halftoneTextureColor), VYO_IMPORT(20, jbigEncoderDeinit),
    VYO_IMPORT(21, jbigEncoderInit),      VYO_IMPORT(22, jbigImageBandAdd),
    VYO_IMPORT(23, jbigImageBegin),       VYO_IMPORT(24, jbigImageEnd),
};
#undef VYO_IMPORT
// Compares the row count with the pointers VyoImports holds, so a member added without a row here
// stops the build instead of staying unresolved.
static_assert(sizeof(kImports) / sizeof(kImports[0]) * sizeof(void (*)()) == sizeof(VyoImports));

std::atomic<void*> gSelfHandle{nullptr};
char gSelfFolder[4096];
std::atomic<bool> gSelfFolderSet{false};

}  // namespace

// Stops at the first ordinal that fails; members from earlier rows are already written by then, so
// the table is usable only after true.
bool vyoImportsResolve(VyoImports* imports) noexcept {
  auto* base = reinterpret_cast<unsigned char*>(imports);
  for (const Import& i : kImports) {
    void* f = nullptr;
    if (palOrdinalLookup(kVyxOrdinalLibrary, i.ordinal, &f) != 0 || f == nullptr) return false;
    std::memcpy(base + i.offset, &f, sizeof f);
  }
  return true;
}

// Each call replaces the handle, but the first folder that fits is kept. A null or overlong folder
// leaves the slot open for a later call.
void vyoSelfSet(void* handle, const char* folder) noexcept {
  gSelfHandle.store(handle);
  if (!gSelfFolderSet.load() && folder && std::strlen(folder) < sizeof gSelfFolder) {
    std::strcpy(gSelfFolder, folder);
    // Set only after the copy, so a reader that sees true finds the whole string.
    gSelfFolderSet.store(true);
  }
}
void* vyoSelfHandle() noexcept { return gSelfHandle.load(); }
const char* vyoSelfFolder() noexcept { return gSelfFolderSet.load() ? gSelfFolder : ""; }

namespace {

// Splits "ignored,path,section": empty fields are skipped, so each non-empty field fills the next
// slot; fields after the third are ignored. False when a field does not fit its 259-character slot.
bool splitOptions(const char* options, char (&path)[kVyoPathChars], char (&section)[kVyoPathChars]) {
  path[0] = section[0] = 0;
  if (options == nullptr) return true;
  int slot = 0;
  const char* p = options;
  while (*p && slot < 3) {
    const char* start = p;
    while (*p && *p != ',') ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (*p == ',') ++p;
    // An empty field does not use up a slot: "a,,b,c" gives path "b" and section "c".
    if (n == 0) continue;
    // Applies to the ignored first field too.
    if (n >= kVyoPathChars) return false;
    if (slot == 1) {
      std::memcpy(path, start, n);
      path[n] = 0;
    } else if (slot == 2) {
      std::memcpy(section, start, n);
      section[n] = 0;
    }
    ++slot;
  }
  return true;
}

void fillCallbacks(VyoCallbacks* cb) {
  cb->finish = vyoFinish;
  cb->band = vyoBand;
  cb->colorConvert = vyoColorConvert;
  cb->imageConvert = vyoImageConvert;
  cb->documentBegin = vyoDocumentBegin;
  cb->documentEnd = vyoDocumentEnd;
  cb->jobBegin = vyoJobBegin;
  cb->jobEnd = vyoJobEnd;
  cb->sideBegin = vyoSideBegin;
  cb->sideBlank = vyoSideBlank;
  cb->sideEnd = vyoSideEnd;
  cb->query = vyoQuery;
  cb->sheetBegin = vyoSheetBegin;
  cb->sheetBlank = vyoSheetBlank;
  cb->sheetEnd = vyoSheetEnd;
  cb->textureImage = vyoTextureImage;
  cb->textureColor = vyoTextureColor;
}

}  // namespace

// On any error, neither the callback table nor the result is written.
int32_t vyoInitialize(const char* options, void* writer, VyoCallbacks* callbacks, void** result,
                      const VyoImports& imports) noexcept {
  if (callbacks == nullptr || result == nullptr) return VYO_ERR_INVALIDPARAM;
  char path[kVyoPathChars], section[kVyoPathChars];
  // A field longer than its buffer is refused rather than cut: a cut path would name another file.
  if (!splitOptions(options, path, section)) return VYO_ERR_INVALIDPARAM;
  void* memory = std::calloc(1, sizeof(VyoContext));
  if (memory == nullptr) return VYO_ERR_OUTOFMEMORY;
  auto* ctx = new (memory) VyoContext{};
  ctx->imports = imports;
  if (path[0] != 0) {
    if (section[0] == 0) std::strcpy(section, "default");
    vyoConfigParse(ctx, path, section);
  }
  fillCallbacks(callbacks);
  ctx->writer = writer;
  *result = ctx;
  return VYO_ERR_SUCCESS;
}

// Pairs with the calloc in vyoInitialize; a null context is harmless.
int32_t vyoDeinitialize(void* context) noexcept {
  std::free(context);
  return VYO_ERR_SUCCESS;
}
