// A game folder with a script of its own, made by the project's assembler,
// beside a copy of the built game's program and engine (testgame::GameFolder):
// its data/ holds the assembled Script.src and tables, and links to the
// built data files a test names (pictures, sounds).
#pragma once
#include <unistd.h>

#include <string>
#include <vector>

#include "assembler.h"
#include "support/game_process.h"

namespace testgame {

class ScriptGame {
 public:
  ScriptGame(const std::string& built, const std::string& source, const std::vector<std::string>& data_files = {})
      : folder_(built) {
    const std::string data = folder_.dir() + "/data";
    ::unlink(data.c_str());
    std::string error;
    ok_ = kasm::Assemble(source, "test.kas", &out_, &error) && kasm::WriteOutput(out_, data, &error);
    for (const std::string& name : data_files)
      if (ok_ && ::symlink((built + "/data/" + name).c_str(), (data + "/" + name).c_str()) != 0) {
        error = "cannot link data/" + name;
        ok_ = false;
      }
    error_ = error;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const GameFolder& folder() const { return folder_; }
  const std::string& dir() const { return folder_.dir(); }
  // What the assembler made: where labels and names landed.
  const kasm::Output& output() const { return out_; }
  // Writes the tables again, as another tool might have made them.
  bool Rewrite(const kasm::Output& out) {
    return kasm::WriteOutput(out, folder_.dir() + "/data", &error_);
  }

 private:
  GameFolder folder_;
  kasm::Output out_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testgame
