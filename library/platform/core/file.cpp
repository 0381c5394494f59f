#include "platform/core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text_encoding.h"
#include "platform/core/wall_clock.h"

namespace plat {

namespace {

// Byte-wise a-z folding, the same fold the engine applies to names.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Splits a Shift-JIS name at its separators ('\' or '/', never a trail byte).
std::vector<std::string> SplitCp932(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsSjisLead(c) && i + 1 < s.size()) {
      cur += s[i];
      cur += s[i + 1];
      ++i;
      continue;
    }
    if (c == '\\' || c == '/') {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += s[i];
  }
  parts.push_back(cur);
  return parts;
}

// Parts of the name with the absolute prefix removed; sets *absolute.
std::vector<std::string> PartsOf(std::string_view cp932, bool* absolute) {
  *absolute = IsAbsolutePath(cp932);
  std::string_view rest = cp932;
  if (rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\') rest.remove_prefix(2);
  std::vector<std::string> parts = SplitCp932(rest);
  std::vector<std::string> kept;
  for (auto& p : parts)
    if (!p.empty() && p != ".") kept.push_back(p);
  return kept;
}

bool Exists(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0;
}

}  // namespace

bool IsAbsolutePath(std::string_view s) {
  if (!s.empty() && s[0] == '/') return true;
  if (s.size() >= 3 && s[1] == ':' && s[2] == '\\') return true;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') return true;
  return false;
}

std::string NativePath(std::string_view cp932) {
  bool absolute;
  std::vector<std::string> parts = PartsOf(cp932, &absolute);
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += Cp932ToNative(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string ShownPath(std::string_view cp932) { return NativeToCp932(NativePath(cp932)); }

std::string ResolveExisting(std::string_view cp932) {
  std::string direct = NativePath(cp932);
  if (Exists(direct)) return direct;
  bool absolute;
  std::vector<std::string> parts = PartsOf(cp932, &absolute);
  std::string cur = absolute ? "/" : ".";
  for (const std::string& part : parts) {
    std::string next = (cur == "/" ? "/" : cur + "/") + Cp932ToNative(part);
    if (part == "..") {
      cur = next;
      continue;
    }
    if (!Exists(next)) {
      DIR* d = ::opendir(cur.c_str());
      if (!d) return std::string();
      // Each entry in its lossless form: two different names never fold
      // to one, only the letters a-z meet their capitals.
      std::string want = Fold(part);
      std::string found;
      while (dirent* e = ::readdir(d)) {
        if (Fold(NativeToCp932(e->d_name)) == want) {
          found = e->d_name;
          break;
        }
      }
      ::closedir(d);
      if (found.empty()) return std::string();
      next = (cur == "/" ? "/" : cur + "/") + found;
    }
    cur = next;
  }
  if (!absolute && cur.rfind("./", 0) == 0) cur = cur.substr(2);
  return cur;
}

namespace {

// A failed open: errno and the thread's last-error word say why.
FileHandle OpenFailed(int err, uint32_t code) {
  errno = err;
  SetLastError(code);
  return kInvalidFile;
}

// A name that is not there: the file alone, or its folder too.
FileHandle NotFound(std::string_view cp932) {
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i < cp932.size(); ++i) {
    if (IsSjisLead(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size()) ++i;
    else if (cp932[i] == '\\' || cp932[i] == '/') sep = i;
  }
  const bool folderThere = sep == std::string_view::npos || IsDirectory(cp932.substr(0, sep + 1));
  return OpenFailed(ENOENT, folderThere ? kErrorFileNotFound : kErrorPathNotFound);
}

}  // namespace

FileHandle FileOpen(std::string_view cp932, uint32_t access, uint32_t creation) {
  int flags = O_CLOEXEC;
  bool read = access & kGenericRead, write = access & kGenericWrite;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creation) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: break;
  }
  std::string path = ResolveExisting(cp932);
  if (path.empty()) {
    if (!(flags & O_CREAT)) return NotFound(cp932);
    path = NativePath(cp932);
  } else if (creation == kCreateNew) {
    return OpenFailed(EEXIST, ErrorFromErrno(EEXIST));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OpenFailed(EISDIR, ErrorFromErrno(EISDIR));
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    // A file to be made that cannot be: its folder is missing.
    const int err = errno;
    return OpenFailed(err, err == ENOENT && (flags & O_CREAT) ? kErrorPathNotFound : ErrorFromErrno(err));
  }
  return fd;
}

bool FileRead(FileHandle f, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::read(static_cast<int>(f), p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      if (got) *got = done;
      return false;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return true;
}

bool FileWrite(FileHandle f, const void* buf, size_t n) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t w = ::write(static_cast<int>(f), p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

int64_t FileSeek(FileHandle f, int64_t distance, int method) {
  int whence = method == kFileCurrent ? SEEK_CUR : method == kFileEnd ? SEEK_END : SEEK_SET;
  const int64_t at = ::lseek(static_cast<int>(f), distance, whence);
  if (at < 0) SetLastErrorFromErrno(errno);
  return at;
}

int64_t FileSize(FileHandle f) {
  struct stat st;
  if (::fstat(static_cast<int>(f), &st) != 0) return -1;
  return st.st_size;
}

void FileClose(FileHandle f) {
  if (f != kInvalidFile) ::close(static_cast<int>(f));
}

bool FileReadAt(FileHandle f, uint64_t offset, void* buf, size_t n) {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(static_cast<int>(f), p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool PathExists(std::string_view cp932) { return !ResolveExisting(cp932).empty(); }

bool IsDirectory(std::string_view cp932) {
  std::string p = ResolveExisting(cp932);
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat

namespace plat {

bool ReadWholeFile(std::string_view cp932, std::vector<uint8_t>* out, size_t max_size) {
  FileHandle f = FileOpen(cp932, kGenericRead, kOpenExisting);
  if (f == kInvalidFile) return false;
  int64_t size = FileSize(f);
  if (size < 0 || static_cast<uint64_t>(size) > max_size) {
    FileClose(f);
    return false;
  }
  out->resize(static_cast<size_t>(size));
  size_t got = 0;
  bool ok = FileRead(f, out->data(), out->size(), &got) && got == out->size();
  FileClose(f);
  return ok;
}

namespace {

// Temporary files are "<name>.<six letters>.tmp" beside the file they
// replace; "<name>.tmp" is what earlier builds used.
constexpr size_t kTempLetters = 6;
constexpr char kTempSuffix[] = ".tmp";

bool IsTempLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Creates a new temporary file beside `target` under a name nothing holds,
// never through a link: O_EXCL refuses any name that exists (a planted link
// among them) and O_NOFOLLOW says so once more. -1 with errno on failure.
int CreateTemporary(const std::string& target, std::string* temp) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
      bits = (uint64_t(::getpid()) << 32) ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    bits += counter.fetch_add(0x9E3779B97F4A7C15ull);
    std::string name = target + ".";
    for (size_t i = 0; i < kTempLetters; ++i, bits /= 62) name += kLetters[bits % 62];
    name += kTempSuffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *temp = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// True for a name WriteFileAtomic gives its temporary files: "<x>.dat.tmp"
// or "<x>.dat.<six letters>.tmp".
bool IsOwnTemporaryName(std::string_view name) {
  constexpr std::string_view kTmp = kTempSuffix, kDat = ".dat";
  if (name.size() <= kTmp.size() || name.substr(name.size() - kTmp.size()) != kTmp) return false;
  name.remove_suffix(kTmp.size());
  if (name.size() > kTempLetters + 1 && name[name.size() - kTempLetters - 1] == '.') {
    std::string_view letters = name.substr(name.size() - kTempLetters);
    bool all = true;
    for (char c : letters) all = all && IsTempLetter(c);
    if (all) name.remove_suffix(kTempLetters + 1);
  }
  return name.size() > kDat.size() && name.substr(name.size() - kDat.size()) == kDat;
}

}  // namespace

bool WriteFileAtomic(std::string_view cp932, const void* data, size_t size) {
  std::string target = ResolveExisting(cp932);
  if (target.empty()) target = NativePath(cp932);
  return WriteFileAtomicNative(target, data, size);
}

bool WriteFileAtomicNative(const std::string& target, const void* data, size_t size) {
  std::string temp;
  int fd = CreateTemporary(target, &temp);
  if (fd < 0) return false;
  bool ok = FileWrite(fd, data, size) && ::fsync(fd) == 0;
  if (ok && FrameClockOn()) {
    // A scripted run's files carry its own clock's time, so what a game
    // shows of them (a save's date) is the same in every run.
    const timespec when[2] = {{static_cast<time_t>(WallClockSeconds()), 0}, {static_cast<time_t>(WallClockSeconds()), 0}};
    ::futimens(fd, when);
  }
  int why = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = why;  // the failed step's reason, for the caller to show
  }
  return ok;
}

int RemoveStaleTemporaries(std::string_view folder_cp932) {
  const std::string folder = ResolveExisting(folder_cp932);
  if (folder.empty()) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    if (!IsOwnTemporaryName(e->d_name)) continue;
    // Only a plain file of this user's: never a link, a folder or a file
    // someone else made under a name like ours.
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
      continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool FileSetAside(std::string_view cp932, std::string_view suffix, std::string* kept) {
  std::string from = ResolveExisting(cp932);
  if (from.empty()) return false;
  for (int n = 1; n < 1000; ++n) {
    std::string to = from + std::string(suffix);
    if (n > 1) to += "-" + std::to_string(n);
    // A hard link never replaces a file that is there; the old name goes
    // only once the new one holds the bytes.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        const int why = errno;
        ::unlink(to.c_str());
        errno = why;
        return false;
      }
      if (kept) *kept = to;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a name nothing holds yet.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) continue;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    if (kept) *kept = to;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace plat
