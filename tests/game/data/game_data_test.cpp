// The game program's own files: the command line, config.dat, system.dat and
// the save folder routines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "start/command_line.h"
#include "data/config_dat.h"
#include "support/engine_fixture.h"
#include "start/game_task.h"
#include "platform/core/file.h"
#include "start/program_identity.h"
#include "data/save_folder.h"
#include "data/system_dat.h"

using namespace kivtest;

namespace {

// Reads the whole file as bytes. A path that cannot be opened yields an empty vector, so a missing
// file shows up as a mismatch in the comparisons that use it.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a little-endian 32-bit word with unchecked indexing, so at + 3 must lie inside b. For
// example, bytes 34 12 CD AB give 0xABCD1234.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Every case starts from mode 0x441B and pacing 2. A case expecting those same values shows that
// its line left both as they were: lowercase, glued, slash-less, bare "/D", empty and lone "/"
// lines all do.
TEST(CommandLine, Switches) {
  struct Case {
    const char* line;
    uint32_t mode;
    int pacing;
  } cases[] = {
      {"/DIB/VS", 0x4413, 0}, {"/dx", 0x441B, 2},  {"/DXIB", 0x441B, 2}, {"DIB", 0x441B, 2},
      {"/D", 0x441B, 2},      {"/NA /VS", 0x441A, 0}, {"", 0x441B, 2},     {"/", 0x441B, 2},
  };
  for (const Case& c : cases) {
    KivSystemParameters p{};
    p.mode = 0x441B;
    p.pacing = 2;
    command_line_parse(c.line, &p);
    EXPECT_EQ(p.mode, c.mode) << c.line;
    EXPECT_EQ(p.pacing, c.pacing) << c.line;
  }
  // This run starts from 0x4413, so the change /DX makes is visible. It lifts the mode to 0x441B
  // even when a word that is not a switch comes first.
  KivSystemParameters p{};
  p.mode = 0x4413;
  command_line_parse("x /DX", &p);
  EXPECT_EQ(p.mode, 0x441Bu);
}

// config_apply reads its block as consecutive 4-byte words. Offset 8 holds width, 16 holds mode
// and 28 holds pacing, so a short block only touches the words it fully contains.
TEST(ConfigDat, ShortFilesAndOutOfRangeWords) {
  KivSystemParameters base{};
  base.x = 10;
  base.y = 20;
  base.clientWidth = 1280;
  base.clientHeight = 720;
  base.mode = 0x441B;
  base.adapter = 0;
  base.aspect = 1;
  base.pacing = 2;

  KivSystemParameters p = base;
  config_apply(nullptr, 0, &p);
  EXPECT_EQ(std::memcmp(&p, &base, sizeof p), 0) << "0 bytes change nothing";

  uint8_t words[32];
  KivSystemParameters other = base;
  other.x = -5;
  other.y = 7;
  other.clientWidth = 960;
  other.clientHeight = 540;
  other.mode = 0x4413;
  other.adapter = 1;
  other.aspect = 3;
  other.pacing = 0;
  config_bytes(other, words);
  p = base;
  // Twelve bytes are exactly three words, so height (the fourth) and mode keep base's 720 and
  // 0x441B.
  config_apply(words, 12, &p);  // x, y, width only
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 7);
  EXPECT_EQ(p.clientWidth, 960);
  EXPECT_EQ(p.clientHeight, 720);
  EXPECT_EQ(p.mode, 0x441Bu);
  p = base;
  config_apply(words, 32, &p);
  EXPECT_EQ(p.clientHeight, 540);
  EXPECT_EQ(p.mode, 0x4413u);
  EXPECT_EQ(p.adapter, 1);
  EXPECT_EQ(p.aspect, 3);
  EXPECT_EQ(p.pacing, 0);

  // Width 0, aspect 7 and sync 9 keep the program's own values.
  other.clientWidth = 0;
  other.aspect = 7;
  other.pacing = 9;
  // Each refused word falls back to what p already held, here base's 1280, 1 and 2. It does not
  // fall back to zero.
  config_bytes(other, words);
  p = base;
  config_apply(words, 32, &p);
  EXPECT_EQ(p.clientWidth, 1280);
  EXPECT_EQ(p.aspect, 1);
  EXPECT_EQ(p.pacing, 2);
}

// Each test gets a fresh temporary root holding save and data folders. TearDown removes the whole
// tree.
class SaveFolderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char tmpl[] = "/tmp/kivsaveXXXXXX";
    root = mkdtemp(tmpl);
    save = root + "/save";
    data = root + "/data";
    ::mkdir(save.c_str(), 0755);
    ::mkdir(data.c_str(), 0755);
    // The save routines build their paths from this folder, so it must be set before any load or
    // save runs.
    program_identity().saveFolder = save;
  }
  void TearDown() override {
    EngineTest::TearDown();
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
  }
  // A data folder with a Script.src of the given stamp and small tables.
  void MakeData(uint32_t stamp, uint32_t text_words = 10, uint32_t file_records = 5) {
    // Each table is 16 zero bytes with one little-endian word patched in: the stamp at offset 4 of
    // Script.src, and the counts at offset 12 of Text.dat and File.dat.
    std::vector<uint8_t> script(16, 0), text(16, 0), files(16, 0);
    for (int i = 0; i < 4; ++i) {
      script[4 + i] = static_cast<uint8_t>(stamp >> (8 * i));
      text[12 + i] = static_cast<uint8_t>(text_words >> (8 * i));
      files[12 + i] = static_cast<uint8_t>(file_records >> (8 * i));
    }
    WriteFile(data + "/Script.src", script);
    WriteFile(data + "/Text.dat", text);
    WriteFile(data + "/File.dat", files);
  }
  std::string root, save, data;
};

// system_dat_create takes its stamp from Script.src and sets defaults. The saved file is then
// checked at fixed offsets: a 2-byte header, system words from 2, system variables from 1898, then
// count n and the text flags at 3946, then count m and the image flags.
TEST_F(SaveFolderTest, SystemDatRoundTripAtItsOffsets) {
  ASSERT_EQ(KivInit(&params), 1);
  MakeData(0xABCD1234);
  KivSystemPathSet(data.c_str());
  auto* g = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  ASSERT_EQ(system_dat_create(g), 1);
  EXPECT_EQ(static_cast<uint32_t>(g->system.word[kSysScriptStamp]), 0xABCD1234u);
  EXPECT_EQ(g->system.word[kSysEffectsOn], 1);
  EXPECT_EQ(g->system.word[kSysNewestSlot], -1);
  EXPECT_EQ(g->textReadFlagsSize, kTextReadFlagsCreated);
  EXPECT_EQ(g->imageSeenFlagsSize, kImageSeenFlagsCreated);
  g->systemVariables[3] = 77;
  text_read_set(g, 9);
  set_image_seen(g, 6);
  ASSERT_EQ(system_dat_save(g), 1);

  std::vector<uint8_t> b = ReadFile(save + "/system.dat");
  // 3954 is 3946 plus the two 4-byte counts n and m. The two flag blocks follow those counts.
  ASSERT_EQ(b.size(), 3954u + kTextReadFlagsCreated + kImageSeenFlagsCreated);
  EXPECT_EQ(b[0] | b[1] << 8, 11);
  EXPECT_EQ(U32At(b, 2), 0xABCD1234u);                  // word 0
  EXPECT_EQ(U32At(b, 2 + 4 * kSysBgmVolume), 5000u);     // word 8
  EXPECT_EQ(U32At(b, 1898 + 4 * 3), 77u);               // system variable 3
  EXPECT_EQ(U32At(b, 3946), kTextReadFlagsCreated);     // n
  // Text word 9 is byte 9 / 8 = 1, bit 9 % 8 = 1, which gives 0x02. The flags begin at 3950, just
  // after n.
  EXPECT_EQ(b[3950 + 1], 0x02);                         // word 9: bit 1 of byte 1
  EXPECT_EQ(U32At(b, 3950 + kTextReadFlagsCreated), kImageSeenFlagsCreated);  // m
  // Each image record takes two bits. Record 6 starts at bit 12, which is byte 1, bits 4 and 5,
  // hence 0x30.
  EXPECT_EQ(b[3954 + kTextReadFlagsCreated + 1], 0x30);  // record 6: bits 4 and 5, seen and newly seen

  auto* h = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  ASSERT_EQ(system_dat_load(h), 1);
  EXPECT_EQ(std::memcmp(&h->system, &g->system, sizeof g->system), 0);
  EXPECT_EQ(h->systemVariables[3], 77);
  EXPECT_TRUE(text_read_get(h, 9));
  EXPECT_FALSE(text_read_get(h, 8));
  EXPECT_TRUE(image_seen(h, 6));
  // Serialising the loaded record again must reproduce the file exactly, header and counts
  // included.
  EXPECT_EQ(system_dat_bytes(*h), b) << "byte for byte";
  // Release runs before free, because it works from the flag pointers stored inside the record.
  system_dat_release(g);
  system_dat_release(h);
  std::free(g);
  std::free(h);
}

// The flag sizes come from the file, not from the create-time constants. Blocks of 3 and 5 bytes
// come back as 3 and 5.
TEST_F(SaveFolderTest, SystemDatKeepsItsOwnSizesAndRejectsLies) {
  auto* g = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  g->textReadFlags = static_cast<uint8_t*>(KivMemoryAlloc(3, 1));
  g->textReadFlagsSize = 3;
  g->imageSeenFlags = static_cast<uint8_t*>(KivMemoryAlloc(5, 1));
  g->imageSeenFlagsSize = 5;
  g->system.word[4] = 42;
  std::vector<uint8_t> b = system_dat_bytes(*g);
  auto* h = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  ASSERT_TRUE(system_dat_parse(b, h));
  EXPECT_EQ(h->textReadFlagsSize, 3u);
  EXPECT_EQ(h->imageSeenFlagsSize, 5u);
  EXPECT_EQ(h->system.word[4], 42);
  // Flags beyond a small block are refused, not written past it.
  text_read_set(h, 1000000);
  set_image_seen(h, 1000000);
  EXPECT_FALSE(text_read_get(h, 1000000));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The truncations stop at successive points: before the first word completes, inside the system
  // record, inside n (3946..3949), and two bytes short of the image flags.
  std::vector<Case> cases = {
      {"empty", {}},
      {"under 6 bytes", std::vector<uint8_t>(b.begin(), b.begin() + 5)},
      {"inside the record", std::vector<uint8_t>(b.begin(), b.begin() + 1000)},
      {"before n", std::vector<uint8_t>(b.begin(), b.begin() + 3947)},
      {"inside the flags", std::vector<uint8_t>(b.begin(), b.end() - 2)},
  };
  // The bytes FF FF FF 7F read back as n = 0x7FFFFFFF, far more than the bytes that remain. The
  // parse must refuse this rather than read on.
  std::vector<uint8_t> lying = b;
  lying[3946] = 0xFF;
  lying[3947] = 0xFF;
  lying[3948] = 0xFF;
  lying[3949] = 0x7F;  // n far past the end
  cases.push_back({"n past the end", lying});
  for (const Case& c : cases) {
    // Word 4 is reset to 9 before each parse. A failed parse must leave h wholly untouched, so any
    // partial write would show here.
    h->system.word[4] = 9;
    EXPECT_FALSE(system_dat_parse(c.bytes, h)) << c.what;
    EXPECT_EQ(h->system.word[4], 9) << c.what << ": nothing changed";
  }
  system_dat_release(g);
  system_dat_release(h);
  std::free(g);
  std::free(h);
}

// A system.dat holds the words the player's settings left, and a damaged or
// edited one may hold anything: the words whose setters keep them in range
// come back in that range, as the setter would have stored them (an
// auto-mode time of -100 once stalled auto mode for ever); the others come
// back as they were written.
TEST_F(SaveFolderTest, SystemDatWordsComeBackInTheirSettersRanges) {
  // Auto time and text speed keep 0..100 and load anything else as 100, so -100 also becomes 100,
  // not 0. Newest slot keeps -1..999 and loads anything else as -1. BGM volume and window alpha
  // are not checked.
  ASSERT_EQ(KivInit(&params), 1);
  struct Case {
    int word;
    int32_t stored, loaded;
  } cases[] = {
      {kSysAutoTime, -100, 100},      {kSysAutoTime, 101, 100},      {kSysAutoTime, INT32_MIN, 100},
      {kSysAutoTime, 0, 0},           {kSysAutoTime, 100, 100},      {kSysAutoTime, 37, 37},
      {kSysTextSpeed, -1, 100},       {kSysTextSpeed, 5000, 100},    {kSysTextSpeed, 0, 0},
      {kSysTextSpeed, 64, 64},        {kSysNewestSlot, -2, -1},      {kSysNewestSlot, 1000, -1},
      {kSysNewestSlot, INT32_MAX, -1}, {kSysNewestSlot, -1, -1},     {kSysNewestSlot, 999, 999},
      {kSysNewestSlot, 0, 0},         {kSysBgmVolume, -7, -7},       {kSysWindowAlpha, 300, 300},
  };
  auto* g = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  auto* h = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "word " << c.word << " stored as " << c.stored);
    // The whole record is cleared each case, and the three checked words start in range (50, 50,
    // -1). Only the case's word can then be out of range.
    std::memset(static_cast<void*>(g), 0, sizeof *g);
    g->system.word[kSysAutoTime] = g->system.word[kSysTextSpeed] = 50;
    g->system.word[kSysNewestSlot] = -1;
    g->system.word[c.word] = c.stored;
    WriteFile(save + "/system.dat", system_dat_bytes(*g));
    ASSERT_EQ(system_dat_load(h), 1);
    EXPECT_EQ(h->system.word[c.word], c.loaded);
    // The other checked words stay as written.
    for (int w : {kSysAutoTime, kSysTextSpeed, kSysNewestSlot}) {
      if (w == c.word) continue;
      EXPECT_EQ(h->system.word[w], g->system.word[w]) << "word " << w;
    }
    // Each load of h is paired with a release before the next case loads into it again.
    system_dat_release(h);
  }
  std::free(g);
  std::free(h);
}

// A first successful save gives the baseline bytes that every failed save must leave in place.
TEST_F(SaveFolderTest, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(KivInit(&params), 1);
  auto* g = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  g->system.word[4] = 1;
  ASSERT_EQ(system_dat_save(g), 1);
  std::vector<uint8_t> before = ReadFile(save + "/system.dat");
  // The temporary file cannot be made (no descriptor left), or the system
  // refuses the write (a file-size limit): the save fails and says so, the
  // old file stays and no temporary file is left behind.
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
  } cases[] = {{"no descriptor for the temporary file", RLIMIT_NOFILE, 0},
               {"a file-size limit", RLIMIT_FSIZE, 1000}};
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
  // process.
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);  // as the programs do: the write fails instead
  // The error log of debug mode, kept beside the test's folders.
  g_kiv->params.debug = 1;
  // Debug mode with an open errorLog descriptor sends each failure's log line into this file.
  g_kiv->errorLog = ::open((root + "/log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(g_kiv->errorLog, 0);
  plat::HeadlessBoxReset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(c.resource, &saved), 0);
    struct rlimit tight = saved;
    // Only the soft limit is lowered. A file-size limit of 1000 lies below the file's size, and a
    // descriptor limit of 0 stops the temporary file from opening.
    tight.rlim_cur = c.limit;
    // The content differs from the baseline, so an unchanged file proves the old one was kept.
    g->system.word[4] = 2;
    ASSERT_EQ(::setrlimit(c.resource, &tight), 0);
    const int result = system_dat_save(g);
    ::setrlimit(c.resource, &saved);
    // The limit was restored on the line before, ahead of these checks. With RLIMIT_NOFILE at 0,
    // ReadFile and std::system could not open anything.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(save + "/system.dat"), before);
    // std::system returns a wait status. grep -q exits 1 on no match, which appears here as 256.
    EXPECT_EQ(std::system(("ls '" + save + "' | grep -q tmp").c_str()), 256) << "a temporary file was left";
  }
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // Each failure: the error log's line, and a box in plain words naming the file.
  const std::vector<uint8_t> log = ReadFile(root + "/log.txt");
  const std::string line = Sj("システムファイルの読み込みに失敗 [file open error]") + "\r\n";
  // The log must hold exactly two identical lines ending in CR LF, one for each failing case.
  EXPECT_EQ(std::string(log.begin(), log.end()), line + line);
  const std::vector<plat::LoggedBox> boxes = plat::HeadlessBoxLog();
  ASSERT_EQ(boxes.size(), 2u);
  for (const plat::LoggedBox& b : boxes)
    EXPECT_EQ(b.text.rfind(Sj("システムデータの保存に失敗しました。\n") + save + "/system.dat\n", 0), 0u) << b.text;
  g_kiv->params.debug = 0;
  std::free(g);
}

// config.dat at the end: a write the system refuses (a file-size limit)
// says so naming the file, and keeps the old one; a file the player marked
// read-only is kept without a word, as one that cannot be made.
TEST_F(SaveFolderTest, ConfigSaveKeepsWhatItMayNotReplace) {
  // config_load creates a 32-byte config.dat from the parameters when none exists, so before
  // always has a baseline.
  ASSERT_EQ(config_load(&params), 1);
  ASSERT_EQ(KivInit(&params), 1);
  const std::string path = save + "/config.dat";
  const std::vector<uint8_t> before = ReadFile(path);
  ASSERT_EQ(before.size(), 32u);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tight = saved;
  // Sixteen bytes is half the file, so the write is refused partway through.
  tight.rlim_cur = 16;
  plat::HeadlessBoxReset();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int result = config_save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), before);
  std::vector<plat::LoggedBox> boxes = plat::HeadlessBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, Sj("エラー報告"));
  EXPECT_EQ(boxes[0].text.rfind(Sj("コンフィグ情報の保存に失敗しました。\n") + path + "\n", 0), 0u) << boxes[0].text;

  // A read-only file is left alone. config_save still reports success, shows no box and keeps the
  // mode at 0444.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  plat::HeadlessBoxReset();
  EXPECT_EQ(config_save(), 1);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_TRUE(plat::HeadlessBoxLog().empty());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(SaveFolderTest, StampCheckAndDeletion) {
  ASSERT_EQ(KivInit(&params), 1);
  // Without Script.src there is no stamp to compare against, and the result is kNoScript, not
  // kStale.
  EXPECT_EQ(system_dat_is_current(), StampCheck::kNoScript) << "no Script.src: not a reason to delete saves";
  MakeData(5);
  KivSystemPathSet(data.c_str());
  EXPECT_EQ(system_dat_is_current(), StampCheck::kCurrent) << "no system.dat yet";
  auto* g = static_cast<GameRecord*>(std::calloc(1, sizeof(GameRecord)));
  g->system.word[0] = 5;
  system_dat_save(g);
  EXPECT_EQ(system_dat_is_current(), StampCheck::kCurrent);
  // Script.src now carries stamp 6 while system.dat still holds 5, so the check reports kStale.
  MakeData(6);
  EXPECT_EQ(system_dat_is_current(), StampCheck::kStale);

  // folder_files_delete removes only regular files whose names end in lowercase ".dat". A bare
  // "dat", "notes.DAT" and the "folder.dat" directory survive, and file_exists reports 2 for the
  // directory.
  WriteFile(save + "/save001.dat", {1});
  WriteFile(save + "/config.dat", {1});
  WriteFile(save + "/log.txt", {1});
  WriteFile(save + "/dat", {1});
  WriteFile(save + "/notes.DAT", {1});
  ::mkdir((save + "/folder.dat").c_str(), 0755);
  EXPECT_EQ(folder_files_delete(), 1);
  EXPECT_EQ(file_exists(save + "/system.dat"), 0);
  EXPECT_EQ(file_exists(save + "/save001.dat"), 0);
  EXPECT_EQ(file_exists(save + "/config.dat"), 0);
  EXPECT_EQ(::access((save + "/log.txt").c_str(), F_OK), 0);
  EXPECT_EQ(::access((save + "/dat").c_str(), F_OK), 0);
  EXPECT_EQ(::access((save + "/notes.DAT").c_str(), F_OK), 0) << "the match is case-sensitive";
  EXPECT_EQ(file_exists(save + "/folder.dat"), 2);
  std::free(g);
}

// config.dat is first created with mode 0x4413. At exit, config_save writes bit 3 set (0x441B),
// while offsets 8 and 28 keep width and pacing.
TEST_F(SaveFolderTest, ConfigWrittenBackWithTheRendererBit) {
  params.mode = 0x4413;
  ASSERT_EQ(config_load(&params), 1);  // created from the parameters as they stand
  std::vector<uint8_t> fresh = ReadFile(save + "/config.dat");
  ASSERT_EQ(fresh.size(), 32u);
  EXPECT_EQ(U32At(fresh, 16), 0x4413u);
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_EQ(config_save(), 1);
  std::vector<uint8_t> back = ReadFile(save + "/config.dat");
  ASSERT_EQ(back.size(), 32u);
  EXPECT_EQ(U32At(back, 16), 0x441Bu) << "bit 3 always set at exit";
  EXPECT_EQ(U32At(back, 8), 320u);
  EXPECT_EQ(U32At(back, 28), 2u);
}

// folder_path_create accepts backslash separators and makes every missing level. It refuses a
// relative path and a 301-character one.
TEST_F(SaveFolderTest, FolderRoutines) {
  std::string two = root + "\\made\\deeper";
  EXPECT_EQ(folder_path_create(two), 1);
  EXPECT_EQ(file_exists(root + "/made/deeper"), 2);
  EXPECT_EQ(folder_path_create("relative\\path"), 0);
  EXPECT_EQ(folder_path_create(std::string(300, 'a').insert(0, "/")), 0);
  std::string p = root + "\\made\\file.txt";
  // path_join drops the last component, so "root\made\file.txt" becomes "root\made".
  EXPECT_EQ(path_join(&p), 1);
  EXPECT_EQ(p, root + "\\made");
}

}  // namespace
