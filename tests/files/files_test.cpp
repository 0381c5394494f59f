// Data files: search folders, loose files before archive members, newest
// folder first, Windows-style names, and archives that lie.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "files/pac_archive.h"
#include "pac_writer.h"
#include "platform/core/error.h"
#include "platform/core/file.h"

using namespace kivtest;

namespace {

std::string ReadAll(intptr_t f, const KivFileInfo& info) {
  std::string s(info.size, '\0');
  size_t got = 0;
  plat::FileRead(f, s.data(), s.size(), &got);
  s.resize(got);
  return s;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class FilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char tmpl[] = "/tmp/kivfilesXXXXXX";
    root = mkdtemp(tmpl);
    older = root + "/older";
    newer = root + "/newer";
    mkdir(older.c_str(), 0755);
    mkdir(newer.c_str(), 0755);
    ASSERT_EQ(KivInit(&params), 1);
  }
  void TearDown() override {
    EngineTest::TearDown();
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void Pack(const std::string& folder, const std::vector<kivtools::PacInput>& members) {
    std::string error;
    ASSERT_TRUE(kivtools::WritePac(folder + ".pac", members, &error)) << error;
  }
  // Opens a name and returns its content, or "<none>".
  std::string Open(const char* name, KivFileInfo* out = nullptr) {
    KivFileInfo info;
    intptr_t f = KivFileCreate(name, &info);
    if (f == KIV_INVALID_FILE) return "<none>";
    std::string s = ReadAll(f, info);
    plat::FileClose(f);
    if (out) *out = info;
    return s;
  }
  std::string root, older, newer;
};

TEST_F(FilesTest, LooseBeforePackedNewestFolderFirst) {
  WriteFile(older + "/loose.txt", "older loose");
  Pack(older, {{"LOOSE.TXT", Bytes("older packed")}, {"only_old.bin", Bytes("old member")},
               {"shared.dat", Bytes("older shared")}});
  Pack(newer, {{"SHARED.DAT", Bytes("newer shared")}, {"b.dat", Bytes("B")}, {"a.dat", Bytes("A")}});
  ASSERT_EQ(KivSystemPathSet(older.c_str()), 1);
  ASSERT_EQ(KivSystemPathSet(newer.c_str()), 1);

  EXPECT_EQ(Open("loose.txt"), "older loose") << "the loose file wins within its folder";
  EXPECT_EQ(Open("shared.dat"), "newer shared") << "the newer folder wins";
  EXPECT_EQ(Open("a.dat"), "A");
  EXPECT_EQ(Open("B.DAT"), "B");
  KivFileInfo info{};
  EXPECT_EQ(Open("only_old.bin", &info), "old member");
  EXPECT_EQ(info.end - info.start, info.size);
  EXPECT_GE(info.start, kPacDirectoryOffset);
  EXPECT_EQ(Open("missing.bin"), "<none>");
  EXPECT_EQ(Open(""), "<none>");

  // A loose file gives {0, size, size}.
  Open("loose.txt", &info);
  EXPECT_EQ(info.start, 0u);
  EXPECT_EQ(info.size, 11u);
  EXPECT_EQ(info.end, 11u);

  ASSERT_EQ(KivSystemPathClear(), 1);
  EXPECT_EQ(Open("shared.dat"), "<none>");
}

TEST_F(FilesTest, WindowsStyleNames) {
  mkdir((newer + "/Mask").c_str(), 0755);
  WriteFile(newer + "/mask03.bmp", "mask three");
  WriteFile(older + "/bg.pgd", "background");
  Pack(older, {{"other.pgd", Bytes("packed")}});
  KivSystemPathSet(newer.c_str());
  // The folder part of a relative name is dropped; case does not matter.
  EXPECT_EQ(Open("Mask\\Mask03.bmp"), "mask three");
  // An absolute name searches only its own folder: loose, then its archive.
  std::string abs = older + "\\bg.pgd";
  EXPECT_EQ(Open(abs.c_str()), "background");
  abs = older + "\\other.pgd";
  EXPECT_EQ(Open(abs.c_str()), "packed");
  abs = older + "\\mask03.bmp";
  EXPECT_EQ(Open(abs.c_str()), "<none>");
}

TEST_F(FilesTest, RelativeSearchFolderAndShiftJisNames) {
  std::string base = KivGetFilePath();
  std::string sub = "kivfiles_rel_" + std::to_string(getpid());
  mkdir((base + "/" + sub).c_str(), 0755);
  WriteFile(base + "/" + sub + "/" + "背景.txt", "utf8 on disk");
  KivSystemPathSet(sub.c_str());
  EXPECT_EQ(Open(plat::Utf8ToCp932("背景.txt").c_str()), "utf8 on disk");
  // A name starting with a double-byte character is never found in an archive.
  Pack(older, {{"X.TXT", Bytes("x")}});
  KivSystemPathSet(older.c_str());
  std::vector<kivtools::PacInput> bad = {{plat::Utf8ToCp932("画像.txt"), Bytes("y")}};
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(kivtools::BuildPac(bad, &out, &error)) << "the writer refuses what the engine could not find";
  std::string cmd = "rm -rf '" + base + "/" + sub + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// A lookup that fails says why in the thread's last-error word, as the
// error log's line then shows it: the file not there, its folder not there,
// a folder in its place, a file that exists already, a name too long.
TEST_F(FilesTest, AFailedLookupSetsTheLastErrorWord) {
  WriteFile(older + "/here.txt", "here");
  mkdir((older + "/FOLDER.DAT").c_str(), 0755);
  Pack(newer, {{"inpack.txt", Bytes("packed")}});
  std::string debugText;
  plat::SetDebugOutputSink([&debugText](std::string_view line) { debugText = std::string(line); });
  const std::string tooLong(300, 'a');
  const struct {
    const char* name;
    std::string file;
    uint32_t creation;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"relative, found nowhere", "missing.txt", plat::kOpenExisting, 2, "The system cannot find the file specified."},
      {"absolute, no such file", older + "\\missing.txt", plat::kOpenExisting, 2,
       "The system cannot find the file specified."},
      {"absolute, no such folder", older + "\\gone\\missing.txt", plat::kOpenExisting, 3,
       "The system cannot find the path specified."},
      {"not in the folder's archive", newer + "\\other.txt", plat::kOpenExisting, 2,
       "The system cannot find the file specified."},
      {"a folder by that name", older + "\\folder.dat", plat::kOpenExisting, 5, "Access is denied."},
      {"made new but there already", older + "\\here.txt", plat::kCreateNew, 80, "The file exists."},
      {"made in a folder not there", older + "\\gone\\new.txt", plat::kCreateAlways, 3,
       "The system cannot find the path specified."},
      {"a name too long", tooLong, plat::kOpenExisting, 206, "The filename or extension is too long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::SetLastError(0);
    KivFileInfo info{1, 2, 3};
    EXPECT_EQ(KivFileCreateEx(c.file.c_str(), plat::kGenericRead | plat::kGenericWrite, 1, c.creation, 0, &info),
              KIV_INVALID_FILE);
    EXPECT_EQ(KivGetLastError(), c.code);
    EXPECT_EQ(info.size, 0u);
    KivErrorLogPuts();
    EXPECT_EQ(debugText, c.text);
  }
  // The plain read form, as the engine's loaders call it.
  plat::SetLastError(0);
  EXPECT_EQ(KivFileCreate("nothing.ge", nullptr), KIV_INVALID_FILE);
  EXPECT_EQ(KivGetLastError(), 2u);
  // The archive member is found by a relative name through its folder.
  KivSystemPathSet(newer.c_str());
  EXPECT_EQ(Open("inpack.txt"), "packed");
  plat::SetDebugOutputSink(nullptr);
}

// Errno values as last-error words: each common failure of a system call
// has its own word; any other keeps its errno, shown with the system's text.
TEST(LastError, ErrnoTable) {
  const struct {
    int err;
    uint32_t code;
  } cases[] = {{0, 0},        {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},   {EISDIR, 5},
               {EBADF, 6},    {ENOMEM, 8}, {EMFILE, 4},  {EROFS, 19},   {EBUSY, 32},  {EEXIST, 80},
               {EINVAL, 87},  {ENOSPC, 112}, {ENAMETOOLONG, 206}, {ELOOP, 1921},
               {EOVERFLOW, plat::kErrorFromErrno | EOVERFLOW}};
  for (const auto& c : cases) EXPECT_EQ(plat::ErrorFromErrno(c.err), c.code) << c.err;
  std::string debugText;
  plat::SetDebugOutputSink([&debugText](std::string_view line) { debugText = std::string(line); });
  plat::SetLastErrorFromErrno(EOVERFLOW);
  KivErrorLogPuts();
  plat::SetDebugOutputSink(nullptr);
  char buf[256];
  EXPECT_EQ(debugText, std::string(strerror_r(EOVERFLOW, buf, sizeof buf)) + ".");
}

// Names on disk that Shift-JIS cannot write (letters it lacks, a name in
// another spelling, bytes that are no UTF-8, a '\' inside a name): each is
// found by its own name, in any case of a-z and at any level, and never by
// another's, however alike they would look in Shift-JIS.
TEST_F(FilesTest, NamesShiftJisCannotWriteNeverMeet) {
  const std::vector<std::string> names = {
      "josé.txt",        "josè.txt",        "jose\xCC\x81.txt", "jos?.txt",      "caf\xE9.txt", "caf\xE8.txt",
      "\xEE\x80\x80.txt", "\xEE\x80\x81.txt", "a\\b.txt",          "wave\xE3\x80\x9C.txt"};  // U+301C, once
                                                                                              // taken for U+FF5E
  for (const std::string& n : names) {
    mkdir((older + "/" + n + ".d").c_str(), 0755);
    WriteFile(older + "/" + n, n);
    WriteFile(older + "/" + n + ".d/in.txt", n);
  }
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string sj = plat::NativeToCp932(n);
    EXPECT_EQ(Open((older + "\\" + sj).c_str()), n) << "its own name; the file part in capitals";
    // A folder level by another case of its a-z letters.
    std::string upper = sj;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(Open((older + "\\" + upper + ".d\\in.txt").c_str()), n);
    EXPECT_EQ(plat::ResolveExisting(older + "\\" + upper + ".d\\IN.TXT"), older + "/" + n + ".d/in.txt");
  }
  // Names that are not there meet nothing.
  for (const char* missing : {"josê.txt", "jos\xC3.txt", "caf\xE7.txt", "wave\xEF\xBD\x9E.txt", "b.txt"})
    EXPECT_EQ(Open((older + "\\" + plat::NativeToCp932(missing)).c_str()), "<none>") << missing;
  // Through a search folder: the same names, relative.
  KivSystemPathSet(older.c_str());
  for (const std::string& n : names) EXPECT_EQ(Open(plat::NativeToCp932(n).c_str()), n);
}

TEST(PacArchive, LyingArchivesFindNothing) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(kivtools::BuildPac({{"A.BIN", {1, 2, 3}}, {"B.BIN", {4}}, {"BB.BIN", {5, 6}}}, &good, &error));
  auto find = [](const std::vector<uint8_t>& pac, const char* name, PacMember* m) {
    auto read = [&pac](uint64_t off, void* buf, size_t n) {
      if (off > pac.size() || n > pac.size() - off) return false;
      std::memcpy(buf, pac.data() + off, n);
      return true;
    };
    return KivPacFind(read, pac.size(), name, m);
  };
  PacMember m{};
  ASSERT_TRUE(find(good, "BB.BIN", &m));
  EXPECT_EQ(m.size, 2u);
  EXPECT_EQ(good[m.offset], 5);
  ASSERT_TRUE(find(good, "B.BIN", &m));
  EXPECT_FALSE(find(good, "C.BIN", &m));

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"bucket count past the directory", 12 + 8 * 'B' + 4, 1000000},
      {"bucket first past the directory", 12 + 8 * 'B', 0x7FFFFFFF},
      {"member offset past the end", kPacDirectoryOffset + 40 * 1 + 36, 0xFFFFFF00u},
      {"member size past the end", kPacDirectoryOffset + 40 * 1 + 32, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < 4; ++i) bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    EXPECT_FALSE(find(bad, "B.BIN", &m)) << c.what;
  }
  // Truncated anywhere: never found past the cut, never a crash.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    std::vector<uint8_t> shortened(good.begin(), good.begin() + cut);
    if (find(shortened, "BB.BIN", &m)) {
      EXPECT_LE(m.offset + m.size, cut);
    }
  }
}

TEST(PathNames, OggTest) {
  struct Case {
    const char* name;
    int ogg;
  } cases[] = {{"bgm01.ogg", 1}, {"BGM01.OGG", 1}, {"a.b.OgG", 1}, {"bgm.wav", 0}, {"ogg", 0}, {"x.ogg.wav", 0},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(KivPathIsOgg(c.name), c.ogg) << c.name;
  EXPECT_EQ(KivPathIsOgg(nullptr), 0);
}

}  // namespace
