// movie_make OUT.mpg [--width W] [--height H] [--frames N] [--fps F] [--silent] [--mpeg2] [--fade MS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "movie_maker.h"

// Parses the options that follow the output path in argv[1] and passes them to WriteMovie; the
// exit status is 2 for a usage or option error, 1 when writing fails and 0 on success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: movie_make OUT.mpg [--width W] [--height H] [--frames N] [--fps F] [--silent] [--mpeg2] [--fade MS]\n");
    return 2;
  }
  kivtools::MovieSpec spec;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Reads the next argument as an integer and steps past it. A trailing option with no value, or
    // a non-numeric value, gives 0, which MakeMovie rejects as a bad spec for width, height,
    // frames and fps.
    auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--width") spec.width = next();
    else if (a == "--height") spec.height = next();
    else if (a == "--frames") spec.frames = next();
    else if (a == "--fps") spec.fps = next();
    else if (a == "--silent") spec.audio = false;
    else if (a == "--mpeg2") spec.mpeg2 = true;
    else if (a == "--fade") spec.fadeMs = next();
    else {
      std::fprintf(stderr, "movie_make: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string error;
  if (!kivtools::WriteMovie(argv[1], spec, &error)) {
    std::fprintf(stderr, "movie_make: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
