#include "shared/config_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "platform/core/byte_io.h"
#include "platform/core/file.h"

int config_words_read(const uint8_t* bytes, size_t size, int32_t words[kConfigWords]) {
  if (!bytes) size = 0;
  plat::ByteReader r(std::span<const uint8_t>(bytes, size));
  int n = 0;
  while (n < kConfigWords && r.left() >= 4) words[n++] = r.I32();
  return n;
}

void config_words_bytes(const int32_t words[kConfigWords], uint8_t out[kConfigBytes]) {
  plat::ByteWriter w;
  for (int i = 0; i < kConfigWords; ++i) w.I32(words[i]);
  std::memcpy(out, w.bytes().data(), kConfigBytes);
}

ConfigFileRead config_file_read(const char* cp932_path, uint8_t out[kConfigBytes], size_t* got) {
  *got = 0;
  const std::string native = plat::ResolveExisting(cp932_path);
  if (native.empty()) return ConfigFileRead::kMissing;
  // Non-blocking, so that a pipe in its place is refused at once instead
  // of waiting for a writer.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ConfigFileRead::kMissing : ConfigFileRead::kUnreadable;
  struct stat st{};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int why = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = why;
    return ConfigFileRead::kUnreadable;
  }
  size_t n = 0;
  while (n < kConfigBytes) {
    const ssize_t r = ::read(fd, out + n, kConfigBytes - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int why = errno;
      ::close(fd);
      errno = why;
      return ConfigFileRead::kUnreadable;
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  ::close(fd);
  *got = n;
  return ConfigFileRead::kRead;
}

bool config_file_replaceable(const char* cp932_path) {
  const std::string native = plat::ResolveExisting(cp932_path);
  if (native.empty()) return true;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && ::access(native.c_str(), W_OK) == 0;
}
