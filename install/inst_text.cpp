// Texts of the resource module and the "(Name)" placeholder.
#include <cstring>
#include <string>

#include "install/inst_text.h"
#include "install/install.h"
#include "platform/pal_resource.h"

// Fetches texts by id from the resource module and puts the model title in place of "(Name)"
// before they reach a control. LoadText cuts a text to the buffer and adds the terminator, which
// the stored size does not count. When it fails, a usable buffer holds an empty text, so callers
// that ignore the result show nothing instead of stale bytes.
bool LoadText(int id, char* buffer, size_t bytes) noexcept {
  if (!buffer || bytes == 0) return false;
  buffer[0] = 0;
  const void* data = nullptr;
  DWORD size = 0;
  if (palResourceFindW(0, ResourceInstance(), u"TEXT", PAL_MAKEINTRESOURCEW(id), &data, &size) != 0 || !data)
    return false;
  const size_t n = size < bytes - 1 ? size : bytes - 1;
  std::memcpy(buffer, data, n);
  buffer[n] = 0;
  return true;
}

std::string ReplaceToken(const std::string& text, const std::string& token, const std::string& value) {
  std::string out;
  size_t at = 0;
  // The search resumes behind the token just replaced. The token must not be empty, or `at` would
  // never advance.
  for (size_t hit; (hit = text.find(token, at)) != std::string::npos; at = hit + token.size()) {
    out.append(text, at, hit - at);
    out += value;
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string ReplaceName(const std::string& text, const std::string& title) {
  std::string out = ReplaceToken(text, "(Name)", title);
  // The limit applies after the replacement, so a long title can push the end of the text out.
  if (out.size() > kMaxShownText) out.resize(kMaxShownText);
  return out;
}

void SetItemTextWithName(HWND window, int control, int textId) {
  char text[1024];
  LoadText(textId, text, sizeof text);
  palSetDlgItemTextA(window, control, ReplaceName(text, GetModelTitle()).c_str());
}
