// A file's bytes mapped read-only into memory, so that a large file is read
// without a copy of it on the heap: pages come from the page cache as they
// are touched, and pages already read can be given back, so the resident
// size does not grow with the file. The mapping stays valid when the file
// is renamed; its owner makes sure nobody shortens the file meanwhile.
#ifndef BRAVIK_CORE_MAPPED_FILE_H_
#define BRAVIK_CORE_MAPPED_FILE_H_

#include <cstddef>
#include <string_view>

#include "core/platform.h"

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes of the open file (size > 0); false with
  // errno set.
  bool Map(platform::File& file, size_t size);
  std::string_view bytes() const { return {data_, size_}; }
  bool IsMapped() const { return data_ != nullptr; }
  // The whole pages below `offset` leave the resident set; read again,
  // they come back from the page cache with the same bytes.
  void Forget(size_t offset);
  void Unmap();

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

#endif  // BRAVIK_CORE_MAPPED_FILE_H_
