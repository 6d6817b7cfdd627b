// The bitwise operations of the blit members. Each combines source bits S with stored destination bits D
// in any unsigned word width; `readsDst` says whether D matters, which decides how a member re-uses a
// repeated row (copying the previous row, or combining a buffered source row with the current one).
#pragma once
#include <cstdint>
#include <type_traits>

namespace ropOp {

struct Copy {
  static constexpr bool readsDst = false;
  template <class T> T operator()(T s, T) const noexcept { return s; }
};
struct NotSrc {
  static constexpr bool readsDst = false;
  template <class T> T operator()(T s, T) const noexcept { return T(~s); }
};
struct DstAndNotSrc {
  static constexpr bool readsDst = true;
  template <class T> T operator()(T s, T d) const noexcept { return T(d & ~s); }
};
struct SrcPaint {
  static constexpr bool readsDst = true;
  template <class T> T operator()(T s, T d) const noexcept { return T(d | s); }
};
struct Xor {
  static constexpr bool readsDst = true;
  template <class T> T operator()(T s, T d) const noexcept { return T(d ^ s); }
};
struct And {
  static constexpr bool readsDst = true;
  template <class T> T operator()(T s, T d) const noexcept { return T(d & s); }
};

// A ternary raster-operation code that does not depend on the pattern (0x00, 0x11, ... 0xFF: both nibbles
// equal) is a truth table over (S, D): bit 2*S + D of the nibble is the result. Built from its four
// minterms so every such code takes one branch-free form.
struct Truth {
  static constexpr bool readsDst = true;
  uint64_t m00, m01, m10, m11;  // all ones where the minterm (S, D) yields 1
  explicit constexpr Truth(uint32_t nibble) noexcept
      : m00(nibble & 1 ? ~0ull : 0), m01(nibble & 2 ? ~0ull : 0), m10(nibble & 4 ? ~0ull : 0),
        m11(nibble & 8 ? ~0ull : 0) {}
  template <class T> T operator()(T s, T d) const noexcept {
    if constexpr (std::is_integral_v<T>)
      return T((~s & ~d & T(m00)) | (~s & d & T(m01)) | (s & ~d & T(m10)) | (s & d & T(m11)));
    else  // a register of 64-bit lanes: the minterms apply to every lane
      return (~s & ~d & m00) | (~s & d & m01) | (s & ~d & m10) | (s & d & m11);
  }
};

// Codes the argument set can draw: 0x00 to 0xFF with equal nibbles. Others need a pattern or are no
// raster operation at all, and draw nothing.
constexpr bool isSrcDstCode(int32_t rop) noexcept { return rop >= 0 && rop <= 0xFF && (rop >> 4) == (rop & 0xF); }

}  // namespace ropOp
