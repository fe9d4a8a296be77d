/*
 * A null data_ marks an object without a mapping. Moves and Unmap leave it null with size 0, so
 * the destructor, a repeated Unmap and Forget then do nothing, and each mapping is unmapped once.
 */
#include "core/mapped_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    Unmap();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

bool MappedFile::Map(platform::File& file, size_t size) {
  Unmap();
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED) return false;
  // Read front to back: the kernel reads ahead.
  madvise(p, size, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(p);
  size_ = size;
  return true;
}

void MappedFile::Forget(size_t offset) {
  if (data_ == nullptr) return;
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down to a page boundary: with 4096-byte pages, offset 10000 gives 8192, so the page
  // still being read stays resident.
  const size_t whole = (offset < size_ ? offset : size_) / page * page;
  if (whole > 0) madvise(const_cast<char*>(data_), whole, MADV_DONTNEED);
}

void MappedFile::Unmap() {
  if (data_ == nullptr) return;
  munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}
