// What every fuzz target shares: a quiet log, a private working directory
// that is the current directory while the target runs, and fresh
// process-wide state for every input.
#ifndef BRAVIK_FUZZ_FUZZ_UTIL_H_
#define BRAVIK_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Once per process (from LLVMFuzzerInitialize or the first input): the log's
// outputs are dropped, a fresh directory under $TMPDIR becomes the current
// directory and is removed at exit.
void Init();

// Before each input: ResetAllState(), every log level shown (so that every
// piece of every message is formatted), the working directory emptied.
void BeginInput();

const std::string& WorkDir();

// Writes the bytes to WorkDir()/name and returns the path.
std::string WriteInput(std::string_view name, const uint8_t* data, size_t size);
std::string WriteInput(std::string_view name, std::string_view data);

// A small reader over the input, for targets that take a few numbers before
// the bytes they test.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  std::string_view Rest() const { return std::string_view(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_); }
  // The rest up to the next '\n' (not included), or everything left.
  std::string_view Line();
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Bytes as printable text: other bytes and '\\' as \\xNN.
std::string Escaped(std::string_view s);

// Stops the process the way libFuzzer reports a crash, with a text.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz

#define FUZZ_CHECK(cond)                               \
  do {                                                 \
    if (!(cond)) ::fuzz::Fail("check failed: " #cond); \
  } while (0)

#endif  // BRAVIK_FUZZ_FUZZ_UTIL_H_
