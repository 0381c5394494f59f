// Movie sprites on the virtual clock: fixtures from our movie maker, loose
// and inside .pac archives, stepped frame by frame; the frame shown is read
// back from the sprite's own pixels. Also the range reader, every export's
// handle rules, and bad files that must give NULL and leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "movie/movie.h"
#include "movie/movie_audio.h"
#include "movie_maker.h"
#include "pac_writer.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "render/gpu_context.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"
#include "support/sprite_scene.h"
#include "task/render_list.h"

using namespace kivtest;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a movie in memory with the maker. A failed build records a test failure with the maker's
// message but still returns whatever bytes it holds, so the caller carries on. For example,
// Movie(10) gives 10 frames of 160 by 120 with sound.
Bytes Movie(int frames, bool audio = true, int width = 160, int height = 120, bool mpeg2 = false) {
  kivtools::MovieSpec spec;
  spec.frames = frames;
  spec.audio = audio;
  spec.width = width;
  spec.height = height;
  spec.mpeg2 = mpeg2;
  Bytes out;
  std::string error;
  EXPECT_TRUE(kivtools::MakeMovie(spec, &out, &error)) << error;
  return out;
}

// Writes the bytes exactly as they are, in binary mode. A failed open writes nothing, so the load
// of that name fails later instead of here.
void Write(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The frame number the sprite's pixels show, -1 when unreadable.
int FrameShown(KivSprite* s) {
  int w = 0, h = 0;
  // The soft surface hands back its pixels and its own width and height. The width is also passed
  // as the row stride, because the surface's rows lie that many pixels apart.
  uint32_t* px = KivSoftSurfacePixels(static_cast<KivSoftSurface*>(s->surface), &w, &h);
  // A surface without pixels gives -2, so a missing surface can never read as a frame number.
  return px ? kivtools::ReadMovieFrameNumber(px, w, h, w) : -2;
}

// Each test loads these files by lower-case names and expects the upper-case files written here to
// be found.
class MovieSpriteTest : public SpriteSceneTest {
 protected:
  void SetUp() override {
    SpriteSceneTest::SetUp();
    // The fixtures are ten frames with sound, ten without, ten at 350 pixels wide, and a single
    // frame.
    Write(folder + "/MOVIE.MPG", Movie(10));
    Write(folder + "/SILENT.MPG", Movie(10, false));
    Write(folder + "/WIDE.MPG", Movie(10, true, 350, 120));
    Write(folder + "/ONE.MPG", Movie(1));
  }
  void TearDown() override {
    // Walks the render list from the node after the head and saves next before a release, which
    // may unlink the node. Only nodes drawn by the movie sprite's draw proc are released, so
    // sprites a test already released and unlinked are not released twice.
    for (KivRenderNode* n = list->head.next; n;) {
      KivRenderNode* next = n->next;
      if (n->draw == KivMSpriteDrawProc) KivSpriteRelease(list, static_cast<KivSprite*>(n->object));
      n = next;
    }
    SpriteSceneTest::TearDown();
  }
  // Moves the clock on and runs the frame's movie step, as the game thread does.
  void Frame(uint32_t ms) {
    // The clock moves first so that the step sees the new time. Frame(0) steps without moving it.
    plat::AdvanceVirtualClock(ms);
    KivMovieSpritesStep();
  }
};

}  // namespace

// The file holds "BEFORE" (6 bytes), "member-bytes" (12) and "AFTER" (5), 23 bytes in all. One
// case reads the whole file and the other reads the 12-byte member at offset 6, as an archive
// member would be read.
TEST(MovieRangeReader, LooseFileAndArchiveMemberStayInTheirRange) {
  char path[] = "/tmp/kivrangeXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes = "BEFORE" "member-bytes" "AFTER";
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  struct Case {
    uint64_t start, size;
    std::string expect;
  } cases[] = {{0, bytes.size(), bytes}, {6, 12, "member-bytes"}};
  for (const Case& c : cases) {
    CFileStream s(fd, c.start, c.size);
    // The 64-byte buffer is larger than either range, so a read that stops short shows where the
    // range is cut.
    std::string got(64, '\0');
    int n = s.Read(got.data(), 64);
    ASSERT_EQ(n, static_cast<int>(c.size));
    EXPECT_EQ(got.substr(0, n), c.expect);
    EXPECT_EQ(s.Read(got.data(), 64), 0);  // nothing past the end
    // Seeking exactly to the end is allowed, and one past it or before the start is refused. In
    // the member case, seeking to 2 and reading 3 bytes gives "mbe", taken from inside the member
    // rather than from "BEFORE".
    EXPECT_TRUE(s.SetPointer(static_cast<int64_t>(c.size)));
    EXPECT_FALSE(s.SetPointer(static_cast<int64_t>(c.size) + 1));
    EXPECT_FALSE(s.SetPointer(-1));
    EXPECT_TRUE(s.SetPointer(2));
    EXPECT_EQ(s.Read(got.data(), 3), 3);
    EXPECT_EQ(got.substr(0, 3), c.expect.substr(2, 3));
    EXPECT_EQ(s.Size(), static_cast<int64_t>(c.size));
  }
  // A failed read is an error, not success with nothing.
  CFileStream bad(-1, 0, 10);
  char b[4];
  EXPECT_EQ(bad.Read(b, 4), -1);
  close(fd);
  unlink(path);
}

TEST_F(MovieSpriteTest, FramesOnTheVirtualClock) {
  // Frames come 40 ms apart. Playing for 240 ms shows frame 6, and the ten frames run 0 to 9. The
  // looping case at 440 ms has passed 11 frames, and 11 mod 10 gives frame 1. Stop and lock take
  // effect at 120 ms, which is frame 3.
  enum Action { kNone, kStop, kHide, kLock };
  struct Case {
    const char* file;
    int loop;
    Action action;
    uint32_t ms;  // time after play
    int state, frame;
  } cases[] = {
      {"movie.mpg", 0, kNone, 0, 1, 0},
      {"movie.mpg", 0, kNone, 40, 1, 1},
      {"movie.mpg", 0, kNone, 240, 1, 6},
      {"movie.mpg", 0, kNone, 600, 6, 9},      // ends on its last frame
      {"movie.mpg", 1, kNone, 440, 1, 1},      // loops back to frame 0
      {"movie.mpg", 0, kStop, 600, 2, 3},      // stopped at 120 ms
      {"silent.mpg", 0, kNone, 120, 1, 3},
      {"wide.mpg", 0, kNone, 200, 1, 5},
      {"one.mpg", 0, kNone, 80, 6, 0},
      {"movie.mpg", 0, kHide, 600, 6, 9},      // hidden, still ends
      {"movie.mpg", 0, kLock, 600, 6, 3},      // locked at 120 ms: no new frame enters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.ms));
    KivSprite* s = KivMSpriteLoad(list, c.file, 10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KivMSpriteGetState(s), 0);
    EXPECT_EQ(FrameShown(s), 0);
    ASSERT_EQ(KivMSpritePlay(s, c.loop), 1);
    if (c.action == kHide) s->visible = 0;
    uint32_t t = 0;
    // The loop steps 20 ms at a time and renders after each step, then makes one step for the
    // rest. For 600 ms that is 30 steps and a step of 0. For 0 ms the loop never runs and only
    // Frame(0) is taken.
    for (; t + 20 <= c.ms; t += 20) {
      Frame(20);
      // The action fires right after the step that reaches 120 ms, before that frame is rendered.
      if (t + 20 == 120 && c.action == kStop) KivMSpriteStop(s);
      if (t + 20 == 120 && c.action == kLock) KivMSpriteLock(s);
      ASSERT_EQ(KivRenderFrame(), 1);
    }
    Frame(c.ms - t);
    EXPECT_EQ(KivMSpriteGetState(s), c.state);
    EXPECT_EQ(FrameShown(s), c.frame);
    EXPECT_EQ(KivMSpriteIsLoop(s), 0);
    // While locked the picture stays on frame 3 even though the movie ended. After unlocking, a
    // step of 0 ms is enough for the last frame, 9, to enter.
    if (c.action == kLock) {
      KivMSpriteUnlock(s);
      Frame(0);
      EXPECT_EQ(FrameShown(s), 9);
    }
    EXPECT_EQ(KivSpriteRelease(list, s), 1);
  }
  // Every sprite was released, so live memory must be back to the fixture's baseline.
  EXPECT_EQ(KivMemoryLive(), live);
}

// Stopping at 120 ms holds frame 3 through 400 ms of clock. Playing again for 80 ms moves two
// frames on, from 3 to 5, rather than restarting at 0.
TEST_F(MovieSpriteTest, PlayingAgainRunsFromWhereItStands) {
  KivSprite* s = KivMSpriteLoad(list, "movie.mpg", 0);
  ASSERT_NE(s, nullptr);
  KivMSpritePlay(s, 0);
  Frame(120);
  KivMSpriteStop(s);
  Frame(400);
  EXPECT_EQ(FrameShown(s), 3);
  KivMSpritePlay(s, 0);
  Frame(80);
  EXPECT_EQ(FrameShown(s), 5);
  Frame(1000);
  EXPECT_EQ(KivMSpriteGetState(s), 6);
  KivMSpritePlay(s, 0);  // a finished movie stays at its end
  Frame(40);
  EXPECT_EQ(KivMSpriteGetState(s), 6);
  EXPECT_EQ(FrameShown(s), 9);
}

// The archive sits beside the scene folder. Its neighbours of 777 and 500 bytes fill the member's
// surroundings, so any read outside its range would corrupt the picture.
TEST_F(MovieSpriteTest, MovieInsideAnArchiveBetweenNeighbours) {
  std::vector<kivtools::PacInput> members = {
      {"A.BIN", Bytes(777, 0x55)}, {"PAC.MPG", Movie(10)}, {"Z.BIN", Bytes(500, 0xAA)}};
  std::string error;
  ASSERT_TRUE(kivtools::WritePac(folder + ".pac", members, &error)) << error;
  KivSprite* s = KivMSpriteLoad(list, "pac.mpg", 0);
  ASSERT_NE(s, nullptr);
  KivMSpritePlay(s, 1);
  // 30 steps of 40 ms are 30 frames, three full passes of 10, so the movie is back on frame 0. The
  // next 80 ms give frame 2.
  for (int i = 0; i < 30; ++i) Frame(40);  // three times round
  EXPECT_EQ(KivMSpriteGetState(s), 1);
  EXPECT_EQ(FrameShown(s), 0);
  Frame(80);
  EXPECT_EQ(FrameShown(s), 2);
}

TEST_F(MovieSpriteTest, AudioIsDecodedOnlyWhereThereIsSound) {
  // Without a sound output the samples are counted and dropped.
  struct Unhook {
    KivMovieAudioOut saved = g_kivMovieAudio;
    ~Unhook() { g_kivMovieAudio = saved; }
  } unhook;
  g_kivMovieAudio = {};
  for (auto [file, any] : {std::pair{"movie.mpg", true}, std::pair{"silent.mpg", false}}) {
    g_kivMovieAudioDropped = 0;
    KivSprite* s = KivMSpriteLoad(list, file, 0);
    ASSERT_NE(s, nullptr);
    KivMSpritePlay(s, 0);
    for (int i = 0; i < 15; ++i) Frame(40);
    // 15 steps of 40 ms is 600 ms of movie. More than 44100 / 4 = 11025 dropped samples, a quarter
    // second at 44.1 kHz, shows that sound was decoded.
    EXPECT_EQ(g_kivMovieAudioDropped.load() > 44100 / 4, any) << file;
    KivSpriteRelease(list, s);
  }
}

TEST_F(MovieSpriteTest, HandleRules) {
  KivSprite* plain = KivSpriteCreate(list, 8, 8, 0);
  KivSprite* movie = KivMSpriteLoad(list, "movie.mpg", 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(movie, nullptr);
  // The rows run in order on the same movie sprite, so each call sees the state the earlier rows
  // left behind. GetState on the movie is 2 because Play, Stop and Pause have already run.
  struct Row {
    const char* name;
    int (*call)(KivSprite*);
    int onPlain, onMovie;
  } rows[] = {
      {"Play", [](KivSprite* s) { return KivMSpritePlay(s, 0); }, 1, 1},
      {"Stop", [](KivSprite* s) { return KivMSpriteStop(s); }, 1, 1},
      {"Pause", [](KivSprite* s) { return KivMSpritePause(s); }, 1, 1},
      {"SetLoop", [](KivSprite* s) { return KivMSpriteSetLoop(s, 1); }, 0, 1},
      {"IsLoop", [](KivSprite* s) { return KivMSpriteIsLoop(s); }, 0, 0},
      {"GetState", [](KivSprite* s) { return KivMSpriteGetState(s); }, 0, 2},
      {"Lock", [](KivSprite* s) { return KivMSpriteLock(s); }, 0, 1},
      {"Unlock", [](KivSprite* s) { return KivMSpriteUnlock(s); }, 0, 1},
      {"Check", [](KivSprite* s) { return KivMSpriteCheck(s) ? 1 : 0; }, 0, 1},
  };
  for (const Row& r : rows) {
    // The last error is reset before each row, so a 6 left over from an earlier row cannot pass
    // for this row's.
    plat::SetLastError(0);
    EXPECT_EQ(r.call(nullptr), 0) << r.name;
    EXPECT_EQ(plat::GetLastError(), 6u) << r.name;
    EXPECT_EQ(r.call(plain), r.onPlain) << r.name;
    EXPECT_EQ(r.call(movie), r.onMovie) << r.name;
  }
  plat::SetLastError(0);
  EXPECT_EQ(KivMSpriteLoad(nullptr, "movie.mpg", 0), nullptr);
  EXPECT_EQ(plat::GetLastError(), 6u);
  EXPECT_EQ(KivMSpriteDrawProc(screen, nullptr), 0);
}

TEST_F(MovieSpriteTest, BadFilesGiveNullAndLeaveNothing) {
  Bytes good = Movie(10);
  // A RIFF/WAVE header padded with zeros: a real container, but not a movie.
  Bytes wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
  wav.resize(2000, 0);
  Bytes random(4000);
  // A fixed byte pattern that is the same on every run.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 131 + 7);
  // The first 300 bytes of a good movie, cut off in the middle.
  Bytes cut(good.begin(), good.begin() + 300);
  std::vector<kivtools::PacInput> members = {{"A.BIN", Bytes(10, 1)}, {"EMPTY.MPG", {}}, {"Z.BIN", Bytes(10, 2)}};
  std::string error;
  ASSERT_TRUE(kivtools::WritePac(folder + ".pac", members, &error)) << error;
  Write(folder + "/RANDOM.MPG", random);
  Write(folder + "/SOUND.MPG", wav);
  Write(folder + "/CUT.MPG", cut);
  Write(folder + "/MPEG2.MPG", Movie(10, true, 160, 120, true));
  // A single baseline taken before any load, so a load that fails but keeps an allocation leaves
  // the count above it.
  const int before = KivMemoryLive();
  // Each bad file must give NULL, leave the render list empty and restore the memory count. That
  // includes the empty archive member, the MPEG-2 stream and a name that does not exist.
  for (const char* name : {"random.mpg", "sound.mpg", "cut.mpg", "empty.mpg", "mpeg2.mpg", "missing.mpg"}) {
    EXPECT_EQ(KivMSpriteLoad(list, name, 0), nullptr) << name;
    EXPECT_EQ(list->head.next, nullptr) << name;
    EXPECT_EQ(KivMemoryLive(), before) << name;
  }
}

// A movie is bound only by what its format can carry: a picture wider than
// 2048 pixels opens and plays.
TEST_F(MovieSpriteTest, WideMoviesOpen) {
  // Replaces the fixture's WIDE.MPG with two silent frames 2064 pixels wide.
  Write(folder + "/WIDE.MPG", Movie(2, false, 2064, 32));
  KivSprite* s = KivMSpriteLoad(list, "wide.mpg", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 2064);
  EXPECT_EQ(s->height, 32);
}

// The render pass draws a movie sprite on the game thread while another
// thread drives the exports (run under ThreadSanitizer too).
TEST_F(MovieSpriteTest, DrawWhileAnotherThreadControls) {
  KivSprite* s = KivMSpriteLoad(list, "movie.mpg", 0);
  ASSERT_NE(s, nullptr);
  std::atomic<bool> done{false};
  // The control thread makes up to 200 rounds of calls, alternating the loop flag through i & 1.
  // It stops early once the render loop sets done.
  std::thread control([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      KivMSpritePlay(s, i & 1);
      KivMSpriteLock(s);
      KivMSpriteGetState(s);
      KivMSpriteUnlock(s);
      KivMSpriteStop(s);
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Steps of 7 ms fall between the 40 ms frame times, so the steps and renders mix frame changes
    // with repeats.
    plat::AdvanceVirtualClock(7);
    KivMovieSpritesStep();
    KivRenderFrame();
  }
  done = true;
  // The join comes before the pixels are read, so the check does not race the control thread.
  control.join();
  EXPECT_GE(FrameShown(s), 0);
}

namespace {

class MemorySource final : public plat::MovieSource {
 public:
  explicit MemorySource(Bytes b) : b_(std::move(b)) {}
  int Read(void* buf, int n) override {
    // The count is clamped to the bytes left. For example, with 100 bytes at position 90, asking
    // for 64 reads 10, and at the end it reads 0.
    const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(b_.size()) - pos_);
    std::memcpy(buf, b_.data() + pos_, static_cast<size_t>(k));
    pos_ += k;
    return static_cast<int>(k);
  }
  bool SetPointer(int64_t p) override {
    // The range rule matches the file stream's: the end itself may be sought, but not past it and
    // not below zero.
    if (p < 0 || p > static_cast<int64_t>(b_.size())) return false;
    pos_ = p;
    return true;
  }
  int64_t Position() override { return pos_; }
  int64_t Size() override { return static_cast<int64_t>(b_.size()); }

 private:
  Bytes b_;
  int64_t pos_ = 0;
};

}  // namespace

// The real backend's decode thread gives exactly the frames the caller's
// own decoding gives, forwards, backwards and past the end.
TEST(MovieDecoding, DecodeThreadGivesTheCallersFrames) {
  const Bytes clip = Movie(20);
  std::string error;
  auto sync = plat::OpenMovie(std::make_unique<MemorySource>(clip), nullptr, nullptr, &error,
                              plat::MovieDecoding::kOnCaller);
  auto ahead = plat::OpenMovie(std::make_unique<MemorySource>(clip), nullptr, nullptr, &error,
                               plat::MovieDecoding::kDecodeThread);
  ASSERT_TRUE(sync && ahead) << error;
  const int w = sync->Info().width, h = sync->Info().height;
  std::vector<uint32_t> a(static_cast<size_t>(w) * h), b(a.size());
  // The indexes run forwards, then back to 3 and 0, then jump to 19, back to 12 and past the end
  // to 25. The frame shown is min(index, 19), so index 25 shows 19.
  for (int64_t index : {0, 1, 2, 5, 9, 3, 0, 19, 12, 25}) {
    SCOPED_TRACE(index);
    const int want = sync->Advance(index);
    int got = -1;
    // The thread may not have reached the frame (or the end) yet: ask
    // again meanwhile.
    for (int tries = 0; tries < 400; ++tries) {
      got = ahead->Advance(index);
      if (got == want && ahead->CurrentIndex() == sync->CurrentIndex()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, want);
    ASSERT_EQ(ahead->CurrentIndex(), sync->CurrentIndex());
    ASSERT_TRUE(sync->CopyFrame(a.data(), w));
    ASSERT_TRUE(ahead->CopyFrame(b.data(), w));
    EXPECT_EQ(a, b);
    EXPECT_EQ(kivtools::ReadMovieFrameNumber(b.data(), w, h, w), std::min<int64_t>(index, 19));
  }
  // The last index asked for was 25, so the threaded decoder still holds frame 19. It must stay
  // readable when scaled to 640 by 480.
  std::vector<uint32_t> big(640 * 480);
  EXPECT_TRUE(ahead->CopyFrameScaled(big.data(), 640, 480, 640));
  EXPECT_EQ(kivtools::ReadMovieFrameNumber(big.data(), 640, 480, 640), 19);
}

namespace {

// The hooks record here what the movie sends to the sound output. HeardOpen returns this record as
// the stream handle.
struct Heard {
  std::vector<int16_t> samples;  // left channel
  int rate = 0, channels = 0, group = 0, opened = 0, closed = 0;
} g_heard;

KivMovieAudioStream* HeardOpen(int rate, int channels, int group) {
  g_heard.rate = rate;
  g_heard.channels = channels;
  g_heard.group = group;
  ++g_heard.opened;
  return reinterpret_cast<KivMovieAudioStream*>(&g_heard);
}
void HeardWrite(KivMovieAudioStream*, const int16_t* s, int frames) {
  // Samples arrive interleaved, so taking one per frame at i × channels keeps only the left
  // channel.
  for (int i = 0; i < frames; ++i) g_heard.samples.push_back(s[i * g_heard.channels]);
}
void HeardClose(KivMovieAudioStream*) { ++g_heard.closed; }

}  // namespace

// The movie's sound as the mixer will receive it: the maker's 1 kHz tone at
// half of full scale, 44.1 kHz stereo, on the sprites' volume group (3) and
// the full-window group (2).
TEST_F(MovieSpriteTest, TheToneReachesTheSoundOutputIntact) {
  g_heard = Heard{};
  struct Unhook {
    KivMovieAudioOut saved = g_kivMovieAudio;
    ~Unhook() { g_kivMovieAudio = saved; }
  } unhook;
  // The hooks are open, write and close; the two remaining hooks are left null.
  g_kivMovieAudio = {HeardOpen, HeardWrite, HeardClose, nullptr, nullptr};
  KivSprite* s = KivMSpriteLoad(list, "movie.mpg", 0);
  ASSERT_NE(s, nullptr);
  KivMSpritePlay(s, 0);
  // 600 ms is enough for the 10-frame movie to reach its end.
  for (int i = 0; i < 15; ++i) Frame(40);
  EXPECT_EQ(KivMSpriteGetState(s), 6);
  KivSpriteRelease(list, s);
  EXPECT_EQ(g_heard.opened, 1);
  EXPECT_EQ(g_heard.closed, 1);
  EXPECT_EQ(g_heard.group, 3);
  EXPECT_EQ(g_heard.rate, 44100);
  EXPECT_EQ(g_heard.channels, 2);
  ASSERT_GT(g_heard.samples.size(), 44100u / 4);
  // Away from the encoder's start-up: level and pitch.
  const std::vector<int16_t> body(g_heard.samples.begin() + 4410, g_heard.samples.end() - 2205);
  double sum = 0;
  int crossings = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    sum += static_cast<double>(body[i]) * body[i];
    if (i && (body[i - 1] < 0) != (body[i] < 0)) ++crossings;
  }
  // The RMS is scaled to full scale. A sine at half of full scale has an RMS of 0.5 / √2, about
  // 0.354, and 2% of that is allowed.
  const double rms = std::sqrt(sum / static_cast<double>(body.size())) / 32767.0;
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0) * 0.02);
  // A sine crosses zero twice per cycle. For example, 1000 crossings over 0.5 s of samples give
  // 500 cycles per 0.5 s, which is 1000 Hz.
  const double hz = crossings / 2.0 / (static_cast<double>(body.size()) / 44100.0);
  EXPECT_NEAR(hz, 1000.0, 10.0);

  g_heard = Heard{};
  // The same file played full-window must open its sound on group 2 and close it once on
  // KivVideoClose.
  ASSERT_EQ(KivVideoPlay("movie.mpg"), 1);
  for (int i = 0; i < 5; ++i) {
    plat::AdvanceVirtualClock(40);
    KivVideoStep();
  }
  KivVideoClose(0);
  EXPECT_EQ(g_heard.group, 2);
  EXPECT_EQ(g_heard.closed, 1);
}

namespace {

// With the GPU renderer a movie sprite's surface is a power of two: frames
// fill its top-left corner and are drawn from there.
class GpuMovieSpriteTest : public MovieSpriteTest {
 protected:
  // Allows a headless GL context and switches the parameters to GPU mode.
  void AdjustParams() override {
    Kiv3DAllowHeadless(true);
    params.mode |= KIV_MODE_GPU;
  }
  void TearDown() override {
    // The base teardown runs first while the headless context is still allowed; the allowance is
    // turned off only afterwards.
    MovieSpriteTest::TearDown();
    Kiv3DAllowHeadless(false);
  }
};

TEST_F(GpuMovieSpriteTest, FramesReachThePowerOfTwoSurface) {
  if (!Kiv3DIs()) GTEST_SKIP() << "no OpenGL 3.3 here";
  KivSprite* s = KivMSpriteLoad(list, "movie.mpg", 0);
  ASSERT_NE(s, nullptr);
  int w = 0, h = 0;
  ASSERT_NE(KivSoftSurfacePixels(static_cast<KivSoftSurface*>(s->surface), &w, &h), nullptr);
  // The 160 by 120 picture is rounded up to powers of two, giving 256 by 128.
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  KivMSpritePlay(s, 0);
  Frame(120);
  uint32_t* px = KivSoftSurfacePixels(static_cast<KivSoftSurface*>(s->surface), &w, &h);
  // The picture is read at 160 by 120 with a stride of 256, the surface width. At 120 ms it shows
  // frame 3.
  EXPECT_EQ(kivtools::ReadMovieFrameNumber(px, 160, 120, w), 3) << "the picture, rows a surface width apart";
  EXPECT_EQ(KivRenderFrame(), 1);
}

}  // namespace
