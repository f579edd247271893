// shared<T>: one T in memory that this process shares with those that it
// forks afterwards, and they with theirs: what one of them writes there,
// another reads, at once or once the writer is gone.
//
// T holds no pointer, which would name memory of one process only, and
// nothing to destroy, as the last process to leave it may be any; its
// fields that two processes use at once are lock-free atomics.
#pragma once

#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace bannerpeek {

template <typename T>
class shared {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  // A T of its own, or an empty one (and errno) when no memory can be had.
  shared() {
    void* page = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
      object_ = new (page) T{};
  }
  ~shared() {
    if (object_ != nullptr)
      (void)::munmap(object_, sizeof(T));  // Its own mapping: cannot fail.
  }
  shared(const shared&) = delete;
  shared& operator=(const shared&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  T* object_ = nullptr;
};

}  // namespace bannerpeek
