// The platform's parts that bring large libraries (FFmpeg, GTK) load from
// beside libkivplatform.so on first use: each once, and a part that is not
// there gives a reason instead of a table, every time it is asked for.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/core/platform_part.h"
#include "platform/video/ffmpeg_part.h"
#include "platform/window/gtk_part.h"

namespace {

// Whether a library of that file name is mapped into this process.
bool Mapped(const char* file) {
  std::ifstream maps("/proc/self/maps");
  const std::string tail = std::string("/") + file;
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

TEST(PlatformPart, EachPartLoadsOnFirstUseFromBesideThePlatformLibrary) {
  struct Case {
    const char* file;
    const void* (*load)();
  } cases[] = {{"libkivplatform_ffmpeg.so", [] { return static_cast<const void*>(plat::LoadFfmpegPart()); }},
               {"libkivplatform_gtk.so", [] { return static_cast<const void*>(plat::LoadGtkPart()); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(Mapped(c.file)) << "loaded before its first use";
    const void* table = c.load();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(Mapped(c.file));
    EXPECT_EQ(c.load(), table) << "loaded once";
  }
  const plat::FfmpegPart* ffmpeg = plat::LoadFfmpegPart();
  EXPECT_TRUE(ffmpeg->open_movie && ffmpeg->scale && ffmpeg->free_scaler && ffmpeg->new_converter &&
              ffmpeg->restart_converter && ffmpeg->converter_room && ffmpeg->convert && ffmpeg->free_converter);
  const plat::GtkPart* gtk = plat::LoadGtkPart();
  EXPECT_TRUE(gtk->show_box && gtk->use_this_thread && gtk->set_parent && gtk->open);
}

TEST(PlatformPart, AMissingPartGivesItsReasonEveryTime) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string why;
    EXPECT_EQ(plat::LoadPlatformPart("libkivplatform_absent.so", &why), nullptr);
    EXPECT_NE(why.find("/libkivplatform_absent.so"), std::string::npos) << why;
  }
}

}  // namespace
