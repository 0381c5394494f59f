// The demo's sound files, as its build makes them: the voices, the menu's
// hover and click, the chime, the music and the movies' sound each start and
// end within 1/256 of full scale of silence, so none clicks where it starts
// or where it is cut whole. Each is decoded by ffmpeg into 16-bit stereo.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The file's sound as 16-bit stereo samples at 44.1 kHz (none for a movie
// without sound).
std::vector<int16_t> Decode(const std::string& path) {
  std::vector<int16_t> out;
  const std::string cmd = "ffmpeg -v quiet -nostdin -i '" + path + "' -vn -f s16le -ac 2 -ar 44100 - 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof buf[0], std::size(buf), p)) > 0) out.insert(out.end(), buf, buf + n);
  ::pclose(p);
  return out;
}

bool SoundFile(const std::string& name) {
  std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".WAV" || ext == ".OGG" || ext == ".MPG";
}

TEST(DemoSoundFiles, StartAndEndInSilence) {
  std::vector<std::string> files = {std::string(DEMO_MOVIE_DIR) + "/OPENING.MPG"};  // inside demo.pac
  const std::string data = std::string(DEMO_GAME_DIR) + "/data";
  DIR* d = ::opendir(data.c_str());
  ASSERT_NE(d, nullptr) << data;
  while (const dirent* e = ::readdir(d))
    if (SoundFile(e->d_name)) files.push_back(data + "/" + e->d_name);
  ::closedir(d);
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 12u) << "voices, menu sounds, chime, music and movies";
  constexpr int kSilence = 32768 / 256;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::vector<int16_t> s = Decode(f);
    if (f.find("LOOP.MPG") != std::string::npos) {  // the looping movie has no sound
      EXPECT_TRUE(s.empty());
      continue;
    }
    ASSERT_GE(s.size(), 4u);
    int loudest = 0;
    for (int16_t v : s) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_GT(loudest, 1000) << "the file has its sound";
    for (size_t i : {size_t{0}, size_t{1}, s.size() - 2, s.size() - 1})
      EXPECT_LE(std::abs(static_cast<int>(s[i])), kSilence) << (i < 2 ? "its first sample" : "its last sample");
  }
}

}  // namespace
