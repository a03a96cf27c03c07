// The word-stream conversion of any file gives one byte per whole word, each the
// value of its word, and leaves neither the encoded file nor "TEMPUNP.TMP" behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "installer/word_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz-word-stream-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  const int fd = open("DATA.TX_", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);
  convert_word_stream("DATA.TX_", "DATA.TXC");
  if (access("DATA.TX_", F_OK) == 0 || access("TEMPUNP.TMP", F_OK) == 0) std::abort();
  const int in = open("DATA.TXC", O_RDONLY);
  if (in < 0) std::abort();
  uint8_t out[10000];
  const ssize_t n = read(in, out, sizeof out);
  close(in);
  if (n != static_cast<ssize_t>(size / 2)) std::abort();
  for (size_t k = 0; k < size / 2; ++k) {
    const uint16_t word = static_cast<uint16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    if (out[k] != word_value(word)) std::abort();
  }
  unlink("DATA.TXC");
  return 0;
}
