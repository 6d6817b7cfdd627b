// cmnRef<T>: the owning handle of a reference-counted object (streams, parts): it retains in its
// constructor and releases in its destructor, so no path forgets a release. T has retain() and
// release(); cmnRefTraits adapts types that count under other names.
#pragma once

#include <utility>

template <class T>
struct cmnRefTraits {
  static void retain(T* p) noexcept { p->retain(); }
  static void release(T* p) noexcept { p->release(); }
};

template <class T>
class cmnRef {
 public:
  cmnRef() noexcept = default;
  // Shares `p`: takes a reference of its own.
  explicit cmnRef(T* p) noexcept : m_p(p) {
    if (m_p) cmnRefTraits<T>::retain(m_p);
  }
  // Takes over the reference the caller holds (a new object's first one).
  static cmnRef adopt(T* p) noexcept {
    cmnRef r;
    r.m_p = p;
    return r;
  }
  cmnRef(const cmnRef& other) noexcept : cmnRef(other.m_p) {}
  cmnRef(cmnRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  cmnRef& operator=(cmnRef other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~cmnRef() {
    if (m_p) cmnRefTraits<T>::release(m_p);
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  // Hands the reference to the caller.
  T* detach() noexcept { return std::exchange(m_p, nullptr); }
  void reset() noexcept { cmnRef().swap(*this); }
  void swap(cmnRef& other) noexcept { std::swap(m_p, other.m_p); }

 private:
  T* m_p = nullptr;
};
