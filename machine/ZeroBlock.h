// A large zero-filled block taken from the system as it comes (zero pages mapped on first touch), so a
// machine whose memory is mostly never used does not pay for clearing all of it.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace zub {

template <typename T>
class ZeroBlock {
 public:
  explicit ZeroBlock(std::size_t count) : data_(static_cast<T*>(std::calloc(count, sizeof(T)))) {
    if (!data_) throw std::bad_alloc();
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> data_;
};

}  // namespace zub
