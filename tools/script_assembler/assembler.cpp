// The script assembler. One pass over the source: code words are emitted as
// lines are read, labels get their Point.dat number when first mentioned and
// their offset when defined, texts and file names get their Text.dat offset
// and File.dat record when first used; references to Mem.dat tables that are
// defined further down are patched at the end.
#include "assembler.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "vm/command_tables.h"
#include "platform/core/text_encoding.h"
#include "data/script_format.h"

namespace kasm {
namespace {

// Opcode word of a command call; Call emits it followed by the command word and the result
// register.
constexpr uint32_t kCall = 0x00010017;
constexpr uint32_t kNoOperand = 0x0FFFFFFF;
// ORed with 0 to 7 to give the operands str0 to str7.
constexpr uint32_t kStringVariableBit = 0x10000000;
constexpr int kScratch = 254;  // the register the assembler builds large constants in
// Registers run from r0 to r254; RegisterName rejects 255 and above.
constexpr int kRegisterCount = 255;
constexpr int kMaxIncludeDepth = 16;
// Past this count Error records nothing more and Source stops reading lines.
constexpr size_t kMaxErrors = 50;

// ---- Tokens ----

struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct } kind;
  std::string text;    // identifier, punctuation, or a string's UTF-8 source
  int64_t number = 0;  // kNumber
  std::string bytes;   // kString: the Shift-JIS bytes
};

// Leaves number and bytes empty; the number and string branches of Lex fill them.
Token MakeToken(Token::Kind kind, std::string text) {
  Token t;
  t.kind = kind;
  t.text = std::move(text);
  return t;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The dot lets names like a.b lex as one identifier.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// UTF-8 text to Shift-JIS; false when a character has no Shift-JIS form.
bool ToSjis(const std::string& utf8, std::string* out) {
  // Converts and converts back: any character Cp932 cannot hold changes in the round trip, so a
  // mismatch means it has no Shift-JIS form; on success the bytes are appended to out.
  std::string sj = plat::Utf8ToCp932(utf8);
  if (plat::Cp932ToUtf8(sj) != utf8) return false;
  *out += sj;
  return true;
}

// Splits a line into tokens; comments (';' or "//") end it.
bool Lex(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Comment markers end the line; a ';' inside a string never reaches this test because the
    // string branch consumes it.
    if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) break;
    // A dot followed by a letter or '_' starts an identifier, which is how directive names such as
    // .word are lexed.
    if (IsIdentStart(c) || (c == '.' && i + 1 < line.size() && IsIdentStart(line[i + 1]))) {
      size_t j = i + 1;
      while (j < line.size() && IsIdentChar(line[j])) ++j;
      tokens->push_back(MakeToken(Token::kIdent, std::string(line.substr(i, j - i))));
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      int base = 10;
      if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        j += 2;
      }
      size_t digits = j;
      while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j]))) ++j;
      std::string text(line.substr(digits, j - digits));
      // Rejects 0x with no digits, letters in a decimal number, and a number run into a name
      // character, such as 12_ or 0x1g.
      if (text.empty() || (base == 10 && text.find_first_not_of("0123456789") != std::string::npos) ||
          (j < line.size() && IsIdentChar(line[j]))) {
        *error = "bad number '" + std::string(line.substr(i, j - i + 1)) + "'";
        return false;
      }
      // At most ten digits, so stoll cannot overflow; the 32-bit range is checked later by Value.
      if (text.size() > 10) {
        *error = "number too large: " + std::string(line.substr(i, j - i));
        return false;
      }
      Token t = MakeToken(Token::kNumber, std::string(line.substr(i, j - i)));
      t.number = std::stoll(text, nullptr, base);
      tokens->push_back(t);
      i = j;
      continue;
    }
    // t.text keeps the source spelling, escapes included, for messages and as the textOffset key;
    // t.bytes gets the Shift-JIS bytes, with UTF-8 gathered in segment and converted in runs.
    if (c == '"') {
      Token t = MakeToken(Token::kString, "");
      std::string segment;  // UTF-8 waiting to be converted
      auto flush = [&]() {
        if (segment.empty()) return true;
        if (!ToSjis(segment, &t.bytes)) {
          *error = "text has a character with no Shift-JIS form: \"" + segment + "\"";
          return false;
        }
        segment.clear();
        return true;
      };
      size_t j = i + 1;
      bool closed = false;
      while (j < line.size()) {
        char d = line[j];
        if (d == '"') {
          closed = true;
          ++j;
          break;
        }
        if (d == '\\' && j + 1 < line.size()) {
          char e = line[j + 1];
          j += 2;
          t.text += '\\';
          t.text += e;
          switch (e) {
            case 'n': segment += '\n'; break;
            case 'r': segment += '\r'; break;
            case 't': segment += '\t'; break;
            case '"': segment += '"'; break;
            case '\\': segment += '\\'; break;
            // A \x escape inserts one raw byte: pending UTF-8 is converted first so the byte lands
            // in order, e.g. "a\x81b" gives 'a', 0x81, 'b' without 0x81 being converted.
            case 'x': {
              if (j + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[j])) ||
                  !std::isxdigit(static_cast<unsigned char>(line[j + 1]))) {
                *error = "\\x needs two hexadecimal digits";
                return false;
              }
              if (!flush()) return false;
              t.bytes += static_cast<char>(std::stoi(std::string(line.substr(j, 2)), nullptr, 16));
              t.text += line.substr(j, 2);
              j += 2;
              break;
            }
            default:
              *error = std::string("unknown escape \\") + e;
              return false;
          }
          continue;
        }
        segment += d;
        t.text += d;
        ++j;
      }
      if (!closed) {
        *error = "text not closed with \"";
        return false;
      }
      if (!flush()) return false;
      tokens->push_back(t);
      i = j;
      continue;
    }
    // The two-character marks come before the single ones, so -> is one token rather than -
    // followed by a lone >, which is no mark at all.
    static const char* const kPuncts[] = {"->", "<<", ">>", "[", "]", ",", "+", "-", "*", "/", "%",
                                          "(",  ")",  "|",  "&", "^", "~", ":", "@", "="};
    bool matched = false;
    for (const char* p : kPuncts) {
      size_t n = std::strlen(p);
      if (line.substr(i, n) == p) {
        tokens->push_back(MakeToken(Token::kPunct, p));
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) {
      *error = std::string("unexpected character '") + c + "'";
      return false;
    }
  }
  return true;
}

// ---- Operands ----

struct Operand {
  bool value = false;   // a constant (an immediate when it fits)
  uint32_t word = 0;    // the constant, or the encoded operand word
  int reg = -1;         // a plain register rN
  std::string table;    // a Mem.dat table defined later: patched at the end
  // Which number of the later table a fixup patches in: its first element or its descriptor
  // element.
  enum TableUse { kTableFirst, kTableDescriptor } tableUse = kTableFirst;
};

// Only words whose top four bits are 0, or A to F, can be written as constants, because tops 1 to
// 9 are the tags this assembler gives memory, register and base operands. Example: -1 (0xFFFFFFFF)
// is an immediate, 0x12345678 is not.
bool Immediate(uint32_t v) { return v <= 0x0FFFFFFF || v >= 0xA0000000; }

// Accepts r followed by one to three digits naming 0 to 254, so r007 is r7, while r255 and r1000
// are refused.
std::optional<int> RegisterName(const std::string& s) {
  if (s.size() < 2 || s[0] != 'r' || s.find_first_not_of("0123456789", 1) != std::string::npos) return std::nullopt;
  if (s.size() > 4) return std::nullopt;
  int n = std::stoi(s.substr(1));
  if (n >= kRegisterCount) return std::nullopt;
  return n;
}

struct Label {
  // Point.dat number: 1 for the first label mentioned, then in order of first mention.
  uint32_t number = 0;
  bool defined = false;
  uint32_t offset = 0;  // from the code base
  std::string where;    // first mention, for messages
};

// A Mem.dat table: element descriptor holds first << 16 | count, and the values occupy elements
// first to first+count-1.
struct Table {
  uint32_t descriptor = 0;  // Mem.dat element of the descriptor
  uint32_t first = 0;
  uint32_t count = 0;
};

// A code word at index at that names a table defined later; Build patches it from tables_ or
// reports the name as unknown.
struct Fixup {
  enum Kind { kCodeWord, kOffsetField } kind;
  size_t at;  // index into code
  std::string table;
  Operand::TableUse use;
  std::string where;
};

// One graphic.dat record; each attribute given also sets its flag bit in GraphicDirective.
struct GraphicEntry {
  std::string name;  // 32 bytes max, Shift-JIS, upper-cased
  uint32_t flags = 0;
  std::string file, motion;
  int32_t priority = 0, render = 0, moveX = 0, moveY = 0, scale = 0, centreX = 0, centreY = 0;
  uint32_t colour = 0;
};

class Assembler {
 public:
  Assembler(Output* out, const Options& options) : out_(out), options_(options) {}

  // Reads text line by line, lexing each line into its own token vector and handing it to Line; a
  // lex error drops only that line. where_ is set first, so every message carries name:line.
  void Source(std::string_view text, const std::string& name, int depth) {
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      where_ = name + ":" + std::to_string(number);
      std::vector<Token> tokens;
      std::string error;
      if (!Lex(line, &tokens, &error)) {
        Error(error);
        continue;
      }
      tokens_ = &tokens;
      pos_ = 0;
      Line(name, depth);
      // Once the error limit is reached, the rest of this source, and of every source that
      // included it, is skipped.
      if (errors_.size() >= kMaxErrors) return;
    }
  }

  bool Finish(std::string* error) {
    where_ = "end";
    // Build runs even after errors, so undefined labels and unknown table names are reported too;
    // it writes nothing when errors exist.
    Build();
    if (!errors_.empty()) {
      std::string all;
      for (const std::string& e : errors_) all += e + "\n";
      if (errors_.size() >= kMaxErrors) all += "(stopped after " + std::to_string(kMaxErrors) + " errors)\n";
      *error = all;
      return false;
    }
    return true;
  }

 private:
  // ---- Messages and tokens ----

  void Error(const std::string& message) {
    if (errors_.size() < kMaxErrors) errors_.push_back(where_ + ": " + message);
  }
  bool AtEnd() const { return pos_ >= tokens_->size(); }
  const Token* Peek(size_t ahead = 0) const {
    return pos_ + ahead < tokens_->size() ? &(*tokens_)[pos_ + ahead] : nullptr;
  }
  bool IsPunct(const char* p, size_t ahead = 0) const {
    const Token* t = Peek(ahead);
    return t && t->kind == Token::kPunct && t->text == p;
  }
  bool Accept(const char* p) {
    if (!IsPunct(p)) return false;
    ++pos_;
    return true;
  }
  // Reports the missing mark and what stands in its place, or the end of the line.
  bool Expect(const char* p) {
    if (Accept(p)) return true;
    const Token* t = Peek();
    Error(std::string("expected '") + p + "'" + (t ? " before '" + t->text + "'" : " at the end of the line"));
    return false;
  }
  bool ExpectEnd() {
    if (AtEnd()) return true;
    Error("unexpected '" + Peek()->text + "'");
    return false;
  }

  // ---- Lines ----

  void Line(const std::string& name, int depth) {
    // Labels first: "name:" (several may share a line).
    while (Peek() && Peek()->kind == Token::kIdent && IsPunct(":", 1)) {
      // Each name followed by ':' is defined at the current code offset; several may share a line,
      // as in a: b: mov r1, 2.
      DefineLabel(Peek()->text);
      pos_ += 2;
    }
    if (AtEnd()) return;
    const Token& head = *Peek();
    if (head.kind != Token::kIdent) {
      Error("expected an instruction, a directive or a label, not '" + head.text + "'");
      return;
    }
    ++pos_;
    if (head.text[0] == '.') {
      Directive(head.text, name, depth);
      return;
    }
    Instruction(head.text);
  }

  void DefineLabel(const std::string& name) {
    Label& l = LabelRef(name);
    if (l.defined) {
      Error("label " + name + " is defined twice");
      return;
    }
    l.defined = true;
    // Offsets are in bytes from the start of the code: after three code words a label gets 12.
    l.offset = static_cast<uint32_t>(code_.size() * 4);
  }

  Label& LabelRef(const std::string& name) {
    // The first mention, whether a use or the definition, fixes the number, so labels are numbered
    // by first appearance; where_ records that place for the undefined-label message.
    auto [it, fresh] = labels_.try_emplace(name);
    if (fresh) {
      it->second.number = static_cast<uint32_t>(labelOrder_.size() + 1);
      it->second.where = where_;
      labelOrder_.push_back(name);
    }
    return it->second;
  }

  // ---- Directives ----

  void Directive(const std::string& d, const std::string& name, int depth) {
    if (d == ".stamp") {
      std::optional<int64_t> v = ConstExpr();
      // Only the low 32 bits of the constant are kept.
      if (v) stamp_ = static_cast<uint32_t>(*v);
      ExpectEnd();
    } else if (d == ".entry") {
      if (!Peek() || Peek()->kind != Token::kIdent) return Error(".entry needs a label");
      // Only the name is stored; Build checks that it is a defined label and turns it into the
      // entry offset.
      entry_ = Peek()->text;
      entryWhere_ = where_;
      ++pos_;
      ExpectEnd();
    } else if (d == ".scramble") {
      if (AtEnd()) return Error(".scramble needs: all, text, file, mem, point or graphic");
      while (!AtEnd()) {
        const Token& t = *Peek();
        ++pos_;
        if (t.text == "all") scrambleText_ = scrambleFile_ = scrambleMem_ = scramblePoint_ = scrambleGraphic_ = true;
        else if (t.text == "text") scrambleText_ = true;
        else if (t.text == "file") scrambleFile_ = true;
        else if (t.text == "mem") scrambleMem_ = true;
        else if (t.text == "point") scramblePoint_ = true;
        else if (t.text == "graphic") scrambleGraphic_ = true;
        else return Error("cannot scramble '" + t.text + "'");
        // Commas between the items are optional.
        Accept(",");
      }
    } else if (d == ".define") {
      if (!Peek() || Peek()->kind != Token::kIdent) return Error(".define needs a name");
      std::string key = Peek()->text;
      ++pos_;
      // A name cannot be redefined, nor take a register name such as r5.
      if (defines_.count(key) || RegisterName(key)) return Error(key + " is already a name");
      std::optional<Operand> op = ParseOperand();
      // Stores the whole operand, so a define can stand for a register, a memory operand or a
      // constant; only constant defines can take part in expressions.
      if (op && ExpectEnd()) defines_[key] = *op;
    } else if (d == ".file") {
      do {
        if (!Peek() || Peek()->kind != Token::kString) return Error(".file needs file names in quotes");
        // Registers the names now, so they get record numbers in listing order ahead of any later
        // use.
        FileRecord(*Peek());
        ++pos_;
      } while (Accept(","));
      ExpectEnd();
    } else if (d == ".table") {
      TableDirective();
    } else if (d == ".graphic") {
      GraphicDirective();
    } else if (d == ".archive") {
      if (!Peek() || Peek()->kind != Token::kString) return Error(".archive needs a set in quotes");
      archive_.push_back(Peek()->bytes);
      ++pos_;
      ExpectEnd();
    } else if (d == ".word") {
      do {
        std::optional<Operand> op = ParseOperand();
        if (!op) return;
        if (!op->table.empty()) {
          // A table not yet defined leaves a zero word plus a fixup; other operands go in as their
          // raw word, with no scratch-register building for large constants.
          fixups_.push_back({Fixup::kCodeWord, code_.size(), op->table, op->tableUse, where_});
          code_.push_back(0);
        } else {
          code_.push_back(op->word);
        }
      } while (Accept(","));
      ExpectEnd();
    } else if (d == ".include") {
      if (!Peek() || Peek()->kind != Token::kString) return Error(".include needs a file name in quotes");
      // The path is relative to the folder of the including file.
      std::filesystem::path path = std::filesystem::path(name).parent_path() / Peek()->text;
      ++pos_;
      // The rest of the line is checked before the included file is read, because Source repoints
      // tokens_ and pos_ to the included lines and this line's tokens are never looked at again.
      if (!ExpectEnd()) return;
      if (depth >= kMaxIncludeDepth) return Error("includes nested too deeply");
      std::string content;
      if (!ReadSource(path.string(), &content)) return Error("cannot read " + path.string());
      std::string saved = where_;
      Source(content, path.string(), depth + 1);
      // Restores the location that the nested Source overwrote.
      where_ = saved;
    } else {
      Error("unknown directive " + d);
    }
  }

  bool ReadSource(const std::string& path, std::string* content) {
    // Options::readFile, when set, replaces the file system.
    if (options_.readFile) return options_.readFile(path, content);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    return true;
  }

  void TableDirective() {
    if (!Peek() || Peek()->kind != Token::kIdent) return Error(".table needs a name");
    std::string key = Peek()->text;
    ++pos_;
    if (tables_.count(key)) return Error("table " + key + " is defined twice");
    std::vector<uint32_t> values;
    if (!AtEnd()) {
      do {
        std::optional<Operand> op = ParseOperand();
        if (!op) return;
        // Each value must be a resolved constant: @labels, texts and file names qualify because
        // they become numbers, while registers, memory operands and tables defined later do not.
        if (!op->value || !op->table.empty()) return Error("table values are constants, texts, file names or labels");
        values.push_back(op->word);
      } while (Accept(","));
    }
    if (!ExpectEnd()) return;
    Table t;
    t.descriptor = static_cast<uint32_t>(mem_.size());
    t.first = t.descriptor + 1;
    t.count = static_cast<uint32_t>(values.size());
    // first goes into a 12-bit field (bits 16-27), so a table must start at element 4095 or lower.
    // Example: a table defined on an empty Mem.dat has descriptor 0 and first 1, and with three
    // values the next table's descriptor is 4.
    if (t.first > 0xFFF) return Error("Mem.dat tables must start below element 4096 (this one at " +
                                      std::to_string(t.first) + ")");
    if (t.count > 0xFFFF) return Error("a table holds at most 65535 values");
    // The descriptor: the first element in bits 16-27, the length below.
    mem_.push_back(t.first << 16 | t.count);
    mem_.insert(mem_.end(), values.begin(), values.end());
    tables_[key] = t;
    // Exported so callers can find table positions by name.
    out_->tableFirst[key] = t.first;
    out_->tableDescriptor[key] = t.descriptor;
  }

  // Upper-cases bytes a-z and requires 1 to 31 bytes with no zero, so a 32-byte field always keeps
  // a zero at its end.
  bool Name32(const Token& t, std::string* out, const char* what) {
    std::string name = t.bytes;
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name.empty() || name.size() > 31 || name.find('\0') != std::string::npos) {
      Error(std::string(what) + " \"" + t.text + "\" must be 1 to 31 bytes");
      return false;
    }
    *out = name;
    return true;
  }

  void GraphicDirective() {
    if (!Peek() || Peek()->kind != Token::kString) return Error(".graphic needs an image name in quotes");
    GraphicEntry g;
    if (!Name32(*Peek(), &g.name, "image name")) return;
    ++pos_;
    // This also keeps BuildGraphic's buckets indexed by a byte below 0x80.
    if (static_cast<uint8_t>(g.name[0]) >= 0x80)
      return Error("image names starting with a byte of 0x80 or above are never looked up");
    for (const GraphicEntry& e : graphics_)
      if (e.name == g.name) return Error("image " + g.name + " is listed twice");
    // The file name defaults to the image name until file= replaces it.
    g.file = g.name;
    while (!AtEnd()) {
      // Attributes are key=value pairs separated by optional commas, as in .graphic "BG"
      // file="bg01", move=10,20.
      if (Peek()->kind != Token::kIdent || !IsPunct("=", 1)) return Error("expected key=value, not '" + Peek()->text + "'");
      std::string key = Peek()->text;
      pos_ += 2;
      auto number = [&](int32_t* v) {
        std::optional<int64_t> n = ConstExpr();
        if (n) *v = static_cast<int32_t>(*n);
        return n.has_value();
      };
      auto pair = [&](int32_t* a, int32_t* b) { return number(a) && Expect(",") && number(b); };
      auto name = [&](std::string* s) {
        if (!Peek() || Peek()->kind != Token::kString) {
          Error(key + "= needs a name in quotes");
          return false;
        }
        bool ok = Name32(*Peek(), s, key.c_str());
        ++pos_;
        return ok;
      };
      bool ok = true;
      // Every attribute except file, priority and flags sets its presence bit in flags; flags= ORs
      // raw bits in beside those.
      if (key == "file") ok = name(&g.file);
      else if (key == "motion") { ok = name(&g.motion); g.flags |= 0x4000; }
      else if (key == "priority") ok = number(&g.priority);
      else if (key == "render") { ok = number(&g.render); g.flags |= 0x2000; }
      else if (key == "move") { ok = pair(&g.moveX, &g.moveY); g.flags |= 0x20000 | 0x40000; }
      else if (key == "scale") { ok = number(&g.scale); g.flags |= 0x100000; }
      else if (key == "colour" || key == "color") {
        int32_t c = 0;
        ok = number(&c);
        // The constant is kept as its low 32 bits, so -1 becomes 0xFFFFFFFF.
        g.colour = static_cast<uint32_t>(c);
        g.flags |= 0x80000;
      } else if (key == "centre" || key == "center") { ok = pair(&g.centreX, &g.centreY); g.flags |= 0x8000 | 0x10000; }
      else if (key == "flags") {
        int32_t f = 0;
        ok = number(&f);
        g.flags |= static_cast<uint32_t>(f);
      } else return Error("unknown image attribute " + key);
      if (!ok) return;
      Accept(",");
    }
    graphics_.push_back(g);
  }

  // ---- Constants and operands ----

  std::optional<int64_t> ConstExpr() { return Binary(0); }

  // Binding strength of the binary operators: | weakest, then ^, &, the shifts, + and -, with * /
  // % strongest; 0 marks anything that is not a binary operator.
  static int Precedence(const std::string& op) {
    if (op == "|") return 1;
    if (op == "^") return 2;
    if (op == "&") return 3;
    if (op == "<<" || op == ">>") return 4;
    if (op == "+" || op == "-") return 5;
    if (op == "*" || op == "/" || op == "%") return 6;
    return 0;
  }

  std::optional<int64_t> Binary(int min) {
    std::optional<int64_t> left = Unary();
    while (left && Peek() && Peek()->kind == Token::kPunct) {
      int p = Precedence(Peek()->text);
      // Precedence climbing: the loop takes only operators that bind tighter than min, and the
      // right side is parsed at the operator's own level, so equal levels associate to the left.
      // Example 10-4-3: the inner call stops at the second '-', giving (10-4)-3 = 3.
      if (p == 0 || p <= min) break;
      std::string op = Peek()->text;
      ++pos_;
      std::optional<int64_t> right = Binary(p);
      if (!right) return std::nullopt;
      int64_t a = *left, b = *right;
      if ((op == "/" || op == "%") && b == 0) {
        Error("division by zero in a constant");
        return std::nullopt;
      }
      // Arithmetic is done on uint64_t so overflow wraps instead of being undefined; shift counts
      // use only their low six bits, INT64_MIN / -1 stays INT64_MIN and x % -1 gives 0.
      uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
      if (op == "|") a = static_cast<int64_t>(ua | ub);
      else if (op == "^") a = static_cast<int64_t>(ua ^ ub);
      else if (op == "&") a = static_cast<int64_t>(ua & ub);
      else if (op == "<<") a = static_cast<int64_t>(ua << (ub & 63));
      else if (op == ">>") a >>= (ub & 63);
      else if (op == "+") a = static_cast<int64_t>(ua + ub);
      else if (op == "-") a = static_cast<int64_t>(ua - ub);
      else if (op == "*") a = static_cast<int64_t>(ua * ub);
      else if (op == "/") a = (a == INT64_MIN && b == -1) ? a : a / b;
      else a = (b == -1) ? 0 : a % b;
      left = a;
    }
    return left;
  }

  std::optional<int64_t> Unary() {
    const Token* t = Peek();
    if (!t) {
      Error("expected a value at the end of the line");
      return std::nullopt;
    }
    if (t->kind == Token::kPunct) {
      ++pos_;
      if (t->text == "-" || t->text == "~") {
        std::optional<int64_t> v = Unary();
        if (!v) return v;
        // Negation also goes through uint64_t, so negating INT64_MIN wraps.
        return t->text == "-" ? static_cast<int64_t>(0 - static_cast<uint64_t>(*v)) : ~*v;
      }
      if (t->text == "(") {
        std::optional<int64_t> v = ConstExpr();
        if (!v || !Expect(")")) return std::nullopt;
        return v;
      }
      Error("expected a value, not '" + t->text + "'");
      return std::nullopt;
    }
    if (t->kind == Token::kNumber) {
      ++pos_;
      return t->number;
    }
    if (t->kind == Token::kIdent) {
      ++pos_;
      // A define used in an expression must be a plain constant, and its word is read as signed 32
      // bits, so a define of 0xFFFFFFFF counts as -1. A table name gives its first element.
      if (auto d = defines_.find(t->text); d != defines_.end() && d->second.value && d->second.table.empty())
        return static_cast<int32_t>(d->second.word);
      if (auto tb = tables_.find(t->text); tb != tables_.end()) return tb->second.first;
      Error("unknown constant " + t->text);
      return std::nullopt;
    }
    Error("expected a number, not a text");
    return std::nullopt;
  }

  std::optional<Operand> Value(int64_t v) {
    // Accepts -2147483648 to 4294967295 and keeps the low 32 bits, so -1 and 0xFFFFFFFF give the
    // same word.
    if (v < INT32_MIN || v > UINT32_MAX) {
      Error("value " + std::to_string(v) + " does not fit 32 bits");
      return std::nullopt;
    }
    Operand op;
    op.value = true;
    op.word = static_cast<uint32_t>(v);
    return op;
  }

  // Returns the Text.dat offset of a text, adding it on first use; equal byte strings share one
  // entry.
  uint32_t TextEntry(const Token& t) {
    if (t.bytes.find('\0') != std::string::npos) {
      Error("a text cannot hold a zero byte");
      return 0;
    }
    auto [it, fresh] = texts_.try_emplace(t.bytes, 0);
    if (fresh) {
      // The offset points at the entry's 4-byte sequence number, written little-endian, then come
      // the bytes and a zero. Example: "hi" takes 7 bytes, so the next new text starts 7 bytes
      // later.
      it->second = static_cast<uint32_t>(kTableHeaderBytes + textBody_.size());
      const uint32_t number = textWords_++;
      for (int i = 0; i < 4; ++i) textBody_.push_back(static_cast<uint8_t>(number >> (8 * i)));
      textBody_.insert(textBody_.end(), t.bytes.begin(), t.bytes.end());
      textBody_.push_back(0);
      out_->textOffset[t.text] = it->second;
    }
    return it->second;
  }

  // Returns a file's File.dat record number, its index in fileNames_; because record 0 is
  // reserved, the first name gets 1.
  uint32_t FileRecord(const Token& t) {
    std::string name;
    if (!Name32(t, &name, "file name")) return 0;
    auto [it, fresh] = files_.try_emplace(name, static_cast<uint32_t>(fileNames_.size()));
    if (fresh) {
      fileNames_.push_back(name);
      out_->fileRecord[plat::Cp932ToUtf8(name)] = it->second;
      if (fileNames_.size() > kMaxFileRecords) Error("more than 65536 file names");
    }
    return it->second;
  }

  // The register of a memory bracket: rN or a name defined as one.
  std::optional<int> BracketRegister() {
    const Token* t = Peek();
    if (t && t->kind == Token::kIdent) {
      if (std::optional<int> r = RegisterName(t->text)) {
        ++pos_;
        return r;
      }
      if (auto d = defines_.find(t->text); d != defines_.end() && d->second.reg >= 0) {
        ++pos_;
        return d->second.reg;
      }
    }
    Error("memory is addressed through a register, as in u[r1]");
    return std::nullopt;
  }

  // The offset of t[...] or m[...]: a constant 0..4095 or a table name.
  bool BracketOffset(Operand* op, bool tables) {
    // The offset is optional: with no '+' it stays 0.
    if (!Accept("+")) return true;
    const Token* t = Peek();
    // In a bank that allows tables, a bare name that is not a define and has no operator after it
    // is a table: a known table puts its first element in bits 16-27, and any other name is left
    // for a fixup.
    if (tables && t && t->kind == Token::kIdent && !defines_.count(t->text) && !IsExprOp(1)) {
      ++pos_;
      if (auto tb = tables_.find(t->text); tb != tables_.end()) {
        op->word |= tb->second.first << 16;
      } else {
        op->table = t->text;
        op->tableUse = Operand::kTableFirst;
      }
      return true;
    }
    std::optional<int64_t> v = ConstExpr();
    if (!v) return false;
    if (*v < 0 || *v > 0xFFF) {
      Error("an offset runs from 0 to 4095");
      return false;
    }
    // Example: m[r3 + 10] becomes 6 << 28 | 10 << 16 | 3 = 0x600A0003.
    op->word |= static_cast<uint32_t>(*v) << 16;
    return true;
  }

  bool IsExprOp(size_t ahead) const {
    const Token* t = Peek(ahead);
    return t && t->kind == Token::kPunct && Precedence(t->text) > 0;
  }

  // Reads one operand and returns its encoded word. The order of the checks matters: register and
  // bank names are tried before defines and constants, and a lone unknown name counts as a forward
  // table reference only when nothing else matches.
  std::optional<Operand> ParseOperand() {
    const Token* t = Peek();
    if (!t) {
      Error("expected an operand at the end of the line");
      return std::nullopt;
    }
    if (t->kind == Token::kPunct && t->text == "@") {
      ++pos_;
      const Token* n = Peek();
      if (!n || n->kind != Token::kIdent) {
        Error("@ needs a label name");
        return std::nullopt;
      }
      ++pos_;
      // @name yields the label's Point.dat number as a constant, creating the label on first
      // sight.
      return Value(LabelRef(n->text).number);
    }
    if (t->kind == Token::kString) {
      ++pos_;
      return Value(TextEntry(*t));
    }
    if (t->kind != Token::kIdent) return ConstOperand();
    const std::string& id = t->text;
    if (id == "file" && Peek(1) && Peek(1)->kind == Token::kString) {
      pos_ += 2;
      return Value(FileRecord((*tokens_)[pos_ - 1]));
    }
    // A name shaped like a register but out of range gets its own message rather than "unknown
    // constant".
    if (id.size() >= 2 && id[0] == 'r' && id.find_first_not_of("0123456789", 1) == std::string::npos &&
        !RegisterName(id)) {
      Error("there is no register " + id + " (r0 to r254)");
      return std::nullopt;
    }
    if (std::optional<int> r = RegisterName(id)) {
      ++pos_;
      Operand op;
      // A register operand is tag 4 in the top bits with the register number below, e.g. r5 is
      // 0x40000005.
      op.word = 0x40000000u | static_cast<uint32_t>(*r);
      op.reg = *r;
      return op;
    }
    static const struct {
      const char* name;
      uint32_t tag;
      bool registerIndex, offset, tables;
    } kBanks[] = {
        {"u", 1, true, false, false}, {"s", 2, true, false, false}, {"stack", 3, false, false, false},
        {"t", 5, true, true, false},  {"m", 6, true, true, true},   {"f", 8, false, false, false},
    };
    // Banks: u and s take rN; stack takes a constant 0-31; t takes rN plus an offset; m takes rN
    // plus an offset or a table; f takes a constant 0-65535. The tag goes in bits 28-31 and the
    // register or constant in the low bits.
    for (const auto& bank : kBanks) {
      if (id != bank.name || !IsPunct("[", 1)) continue;
      pos_ += 2;
      Operand op;
      op.word = bank.tag << 28;
      if (bank.registerIndex) {
        std::optional<int> r = BracketRegister();
        if (!r) return std::nullopt;
        op.word |= static_cast<uint32_t>(*r);
        if (bank.offset && !BracketOffset(&op, bank.tables)) return std::nullopt;
      } else {
        std::optional<int64_t> v = ConstExpr();
        if (!v) return std::nullopt;
        const int64_t limit = bank.tag == 3 ? 32 : 0x10000;
        if (*v < 0 || *v >= limit) {
          Error(std::string(bank.name) + "[...] runs from 0 to " + std::to_string(limit - 1));
          return std::nullopt;
        }
        op.word |= static_cast<uint32_t>(*v);
      }
      if (!Expect("]")) return std::nullopt;
      return op;
    }
    // mt[descriptor][rN]: tag 7, the descriptor element (a constant 0-4095 or a table name) in
    // bits 16-27 and the register below; a table not yet defined becomes a descriptor fixup.
    if (id == "mt" && IsPunct("[", 1)) {
      pos_ += 2;
      Operand op;
      op.word = 7u << 28;
      const Token* n = Peek();
      if (n && n->kind == Token::kIdent && tables_.count(n->text) == 0 && !defines_.count(n->text) && IsPunct("]", 1)) {
        op.table = n->text;
        op.tableUse = Operand::kTableDescriptor;
        ++pos_;
      } else if (n && n->kind == Token::kIdent && tables_.count(n->text) && IsPunct("]", 1)) {
        op.word |= tables_[n->text].descriptor << 16;
        ++pos_;
      } else {
        std::optional<int64_t> v = ConstExpr();
        if (!v) return std::nullopt;
        if (*v < 0 || *v > 0xFFF) {
          Error("a table descriptor runs from 0 to 4095");
          return std::nullopt;
        }
        op.word |= static_cast<uint32_t>(*v) << 16;
      }
      if (!Expect("]") || !Expect("[")) return std::nullopt;
      std::optional<int> r = BracketRegister();
      if (!r || !Expect("]")) return std::nullopt;
      op.word |= static_cast<uint32_t>(*r);
      return op;
    }
    // base, none and strN are taken as words only when no operator follows; otherwise the name
    // goes to the constant parser.
    if (id == "base" && !IsExprOp(1)) {
      ++pos_;
      Operand op;
      op.word = 9u << 28;
      return op;
    }
    if (id == "none" && !IsExprOp(1)) {
      ++pos_;
      return Value(kNoOperand);
    }
    if (id.size() == 4 && id.compare(0, 3, "str") == 0 && id[3] >= '0' && id[3] <= '7' && !IsExprOp(1)) {
      ++pos_;
      return Value(kStringVariableBit | static_cast<uint32_t>(id[3] - '0'));
    }
    // A define standing for a register or memory operand is returned as it was stored.
    if (auto d = defines_.find(id); d != defines_.end() && !d->second.value && !IsExprOp(1)) {
      ++pos_;
      return d->second;
    }
    // A lone name that is no constant yet: a table defined further down.
    if (!defines_.count(id) && !tables_.count(id) && !IsExprOp(1) && (pos_ + 1 == tokens_->size() || IsPunct(",", 1) || IsPunct("->", 1))) {
      ++pos_;
      Operand op;
      op.value = true;
      op.table = id;
      return op;
    }
    return ConstOperand();
  }

  std::optional<Operand> ConstOperand() {
    std::optional<int64_t> v = ConstExpr();
    if (!v) return std::nullopt;
    return Value(*v);
  }

  // ---- Instructions ----

  void Emit(uint32_t w) { code_.push_back(w); }

  // Emits the word of an operand read as a source. A constant that is no
  // immediate is first built in the scratch register.
  void EmitSource(const Operand& op) {
    // The fixup is recorded at the index the word is about to take.
    if (!op.table.empty()) fixups_.push_back({Fixup::kCodeWord, code_.size(), op.table, op.tableUse, where_});
    Emit(op.word);
  }

  // The code that builds a large constant in the scratch register.
  void BuildScratch(uint32_t v) {
    // Nine words in all. Example: 0x12345678 gives mov r254, 0x1234; shl r254, 16; or r254,
    // 0x5678, where each half is small enough to be an immediate.
    const uint32_t r = 0x40000000u | kScratch;
    Emit(0x00010001), Emit(r), Emit(v >> 16);     // mov r254, high half
    Emit(0x0001001B), Emit(r), Emit(16);          // shl r254, 16
    Emit(0x00010007), Emit(r), Emit(v & 0xFFFF);  // or r254, low half
  }

  // Whether an operand reads r254, which building a large constant changes.
  static bool UsesScratch(const Operand& op) {
    if (op.value) return false;
    const uint32_t tag = op.word >> 28;
    // A memory operand indexed by r254 also counts: for tags 1, 2, 5, 6 and 7 the register sits in
    // the low 16 bits.
    return op.reg == kScratch || ((tag == 1 || tag == 2 || tag == 5 || tag == 6 || tag == 7) && (op.word & 0xFFFF) == kScratch);
  }
  // A constant needs building when it has no pending table and is not an immediate.
  static bool NeedsScratch(const Operand& op) { return op.value && op.table.empty() && !Immediate(op.word); }

  // A source operand, ready to emit: a large constant becomes r254.
  Operand AsSource(Operand op) {
    // Table references are left alone, because their word comes from a fixup rather than from
    // building.
    if (op.value && op.table.empty() && !Immediate(op.word)) {
      BuildScratch(op.word);
      Operand r;
      r.word = 0x40000000u | kScratch;
      r.reg = kScratch;
      return r;
    }
    return op;
  }

  // Constants are refused as destinations; registers and memory operands are accepted.
  bool Destination(const Operand& op) {
    if (op.value) {
      Error("the destination cannot be a constant");
      return false;
    }
    return true;
  }

  // Used where the encoding wants a bare register number: not, neg and the result of call.
  std::optional<int> RawRegister() {
    std::optional<Operand> op = ParseOperand();
    if (!op) return std::nullopt;
    if (op->reg < 0) {
      Error("expected a register rN");
      return std::nullopt;
    }
    return op->reg;
  }

  void Instruction(const std::string& m) {
    static const struct {
      const char* name;
      uint32_t op;
    } kBinary[] = {{"mov", 1},  {"add", 2},  {"sub", 3},  {"mul", 4},  {"div", 5},  {"and", 6},  {"or", 7},
                   {"xor", 8},  {"eq", 12},  {"ne", 13},  {"le", 14},  {"ge", 15},  {"lt", 16},  {"gt", 17},
                   {"lor", 18}, {"land", 19}, {"mod", 26}, {"shl", 27}, {"sar", 28}};
    for (const auto& b : kBinary) {
      if (m != b.name) continue;
      std::optional<Operand> dst = ParseOperand();
      if (!dst || !Expect(",")) return;
      std::optional<Operand> src = ParseOperand();
      if (!src || !ExpectEnd() || !Destination(*dst)) return;
      // The constant is built into r254 before the instruction, so a destination that is r254 or
      // indexes through it would be overwritten.
      if (NeedsScratch(*src) && UsesScratch(*dst))
        return Error("r254 is the assembler's scratch register; it cannot take a large constant this way");
      Operand s = AsSource(*src);
      // Each binary instruction is three words: 0x00010000 plus its number, the destination and
      // the source; a large source adds the nine BuildScratch words in front.
      Emit(0x00010000 | b.op);
      EmitSource(*dst);
      EmitSource(s);
      return;
    }
    // kNone is the opcode alone; kRaw is the opcode and a bare register number; kDst is one
    // operand that must not be a constant; kOne is one operand of any kind.
    enum Form { kNone, kOne, kDst, kRaw };
    static const struct {
      const char* name;
      uint32_t op;
      Form form;
    } kOthers[] = {{"jmp", 9, kOne},      {"gosub", 11, kOne},       {"not", 20, kRaw},
                   {"end", 21, kNone},    {"nop", 22, kNone},        {"ret", 24, kNone},
                   {"reset", 25, kNone},  {"neg", 29, kRaw},         {"pop", 30, kDst},
                   {"push", 31, kOne},    {"frame_push", 32, kOne},  {"frame_release", 33, kOne}};
    for (const auto& o : kOthers) {
      if (m != o.name) continue;
      switch (o.form) {
        case kNone:
          if (ExpectEnd()) Emit(0x00010000 | o.op);
          return;
        case kRaw: {
          std::optional<int> r = RawRegister();
          if (!r || !ExpectEnd()) return;
          Emit(0x00010000 | o.op);
          // kRaw forms carry the plain register number, without the register tag.
          Emit(static_cast<uint32_t>(*r));
          return;
        }
        case kDst:
        case kOne: {
          std::optional<Operand> op = ParseOperand();
          if (!op || !ExpectEnd()) return;
          if (o.form == kDst && !Destination(*op)) return;
          Operand s = AsSource(*op);
          Emit(0x00010000 | o.op);
          EmitSource(s);
          return;
        }
      }
    }
    if (m == "jz") {
      std::optional<Operand> label = ParseOperand();
      if (!label || !Expect(",")) return;
      std::optional<Operand> cond = ParseOperand();
      if (!cond || !ExpectEnd()) return;
      // The label word is written as it is, so it must be a constant such as @name; the condition
      // goes through AsSource and may be a large constant.
      if (!label->value || !label->table.empty()) return Error("jz takes its label as @name or a number");
      Operand c = AsSource(*cond);
      Emit(0x0001000A);
      Emit(label->word);
      EmitSource(c);
      return;
    }
    if (m == "call") return Call();
    Error("unknown instruction " + m);
  }

  void Call() {
    const Token* t = Peek();
    if (!t || t->kind != Token::kIdent) return Error("call needs a command name");
    const CommandInfo* info = command_find(t->text);
    if (!info) return Error("no command named " + t->text);
    ++pos_;
    std::vector<Operand> args;
    if (!AtEnd() && !IsPunct("->")) {
      do {
        std::optional<Operand> op = ParseOperand();
        if (!op) return;
        args.push_back(*op);
      } while (Accept(","));
    }
    // With no '-> rN', the result goes to r254.
    int result = kScratch;
    if (Accept("->")) {
      std::optional<int> r = RawRegister();
      if (!r) return;
      result = *r;
    }
    if (!ExpectEnd()) return;
    if (args.size() != info->argc)
      return Error(std::string(info->name) + " takes " + std::to_string(info->argc) + " argument" +
                   (info->argc == 1 ? "" : "s") + ", not " + std::to_string(args.size()));
    bool large = false, scratch = false;
    for (const Operand& a : args) large |= NeedsScratch(a), scratch |= UsesScratch(a);
    // Each large argument rebuilds r254 just before its push, so an argument reading r254 could
    // see a built constant instead of its own value.
    if (large && scratch) return Error("r254 is the assembler's scratch register; pass it with no large constant beside it");
    // The handler pops its first argument first: push from the last.
    for (size_t i = args.size(); i-- > 0;) {
      Operand s = AsSource(args[i]);
      Emit(0x0001001F);
      EmitSource(s);
    }
    // Example: call name 1, r2 -> r5 emits push r2, then push 1, then kCall, the command word and
    // 5.
    Emit(kCall);
    Emit(command_word(info->group, info->index));
    Emit(static_cast<uint32_t>(result));
  }

  // ---- Output ----

  static void Header(std::vector<uint8_t>* out, const char* tag, uint32_t count, bool scrambled) {
    // A table file header: the first byte is '#' or the scrambled mark, bytes 1-3 hold a
    // three-letter tag, bytes 12-15 the count in little-endian, and all other bytes are zero.
    out->assign(kTableHeaderBytes, 0);
    (*out)[0] = scrambled ? kScrambledMark : '#';
    for (int i = 0; i < 3 && tag[i]; ++i) (*out)[1 + i] = static_cast<uint8_t>(tag[i]);
    for (int i = 0; i < 4; ++i) (*out)[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  static void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void ScrambleTable(std::vector<uint8_t>* table, bool scrambled) {
    // Only the body after the header is scrambled.
    if (scrambled) data_scramble(table->data() + kTableHeaderBytes, table->size() - kTableHeaderBytes);
  }

  void Build() {
    for (const std::string& name : labelOrder_) {
      const Label& l = labels_[name];
      if (!l.defined) {
        // The message points at the label's first mention.
        where_ = l.where;
        Error("label " + name + " is used but never defined");
      }
    }
    for (const Fixup& f : fixups_) {
      auto tb = tables_.find(f.table);
      if (tb == tables_.end()) {
        where_ = f.where;
        Error("unknown name " + f.table);
        continue;
      }
      uint32_t v = f.use == Operand::kTableDescriptor ? tb->second.descriptor : tb->second.first;
      // A zero-tagged placeholder from a plain value or .word is replaced by the table's first
      // element; memory and mt operands get the number ORed into bits 16-27.
      if (f.kind == Fixup::kCodeWord && f.use == Operand::kTableFirst && (code_[f.at] >> 28) == 0)
        code_[f.at] = v;  // a plain value
      else
        code_[f.at] |= v << 16;  // the offset field of a memory operand
    }
    // With no .entry, execution starts at the first code word, right after the script header.
    uint32_t entry = kScriptHeaderBytes;
    if (!entry_.empty()) {
      auto it = labels_.find(entry_);
      if (it == labels_.end() || !it->second.defined) {
        where_ = entryWhere_;
        Error("entry label " + entry_ + " is not defined");
      } else {
        entry = kScriptHeaderBytes + it->second.offset;
      }
    }
    if (textWords_ > kMaxTextWords) Error("more than 200000 texts");
    // No output is produced when any error was found.
    if (!errors_.empty()) return;

    // Script.src
    std::vector<uint8_t>& s = out_->script;
    s.clear();
    // Script.src holds the magic, the stamp and the entry offset, then the code words, each
    // little-endian.
    Put32(&s, kScriptMagic);
    Put32(&s, stamp_);
    Put32(&s, entry);
    for (uint32_t w : code_) Put32(&s, w);
    for (const std::string& name : labelOrder_) {
      // Label PCs are reported with the script header included, the same form the entry field
      // uses.
      out_->labelPc[name] = kScriptHeaderBytes + labels_[name].offset;
      out_->labelNumber[name] = labels_[name].number;
    }

    // Point.dat: label L at size - 4L, so the last label comes first.
    Header(&out_->point, "PNT", static_cast<uint32_t>(labelOrder_.size()), scramblePoint_);
    // Example with labels A (number 1) and B (number 2): the body holds B's offset then A's, so A
    // sits 4 bytes before the end.
    for (size_t i = labelOrder_.size(); i-- > 0;) Put32(&out_->point, labels_[labelOrder_[i]].offset);
    ScrambleTable(&out_->point, scramblePoint_);

    Header(&out_->mem, "MEM", static_cast<uint32_t>(mem_.size()), scrambleMem_);
    for (uint32_t v : mem_) Put32(&out_->mem, v);
    ScrambleTable(&out_->mem, scrambleMem_);

    Header(&out_->file, "FIL", static_cast<uint32_t>(fileNames_.size()), scrambleFile_);
    for (const std::string& name : fileNames_) {
      size_t at = out_->file.size();
      // Each record is a fixed kFileRecordBytes, zero-padded; record 0 stays all zeros.
      out_->file.resize(at + kFileRecordBytes, 0);
      std::memcpy(out_->file.data() + at, name.data(), name.size());
    }
    ScrambleTable(&out_->file, scrambleFile_);

    Header(&out_->text, "TXT", textWords_, scrambleText_);
    out_->text.insert(out_->text.end(), textBody_.begin(), textBody_.end());
    ScrambleTable(&out_->text, scrambleText_);

    BuildGraphic();

    // Without .archive, archive.dat is one empty set (an empty file): the
    // game searches its data folder alone, and finds the file it looks for.
    out_->hasArchive = !archive_.empty();
    out_->archive.clear();
    for (size_t i = 0; i < archive_.size(); ++i) {
      // Sets are joined by a comma and CRLF, and the list ends with CRLF, e.g. sets a and b give
      // a,CRLF b CRLF.
      if (i) out_->archive += ",\r\n";
      out_->archive += archive_[i];
    }
    if (!archive_.empty()) out_->archive += "\r\n";
  }

  void BuildGraphic() {
    std::vector<uint8_t>& g = out_->graphic;
    Header(&g, "GRP", static_cast<uint32_t>(graphics_.size()), scrambleGraphic_);
    // Reserves the header and bucket table space up to the first record; records then follow in
    // bucket order.
    g.resize(kGraphicRecordsOffset, 0);
    std::vector<const GraphicEntry*> sorted;
    for (const GraphicEntry& e : graphics_) sorted.push_back(&e);
    // stable_sort groups the records by first name byte while keeping declaration order within
    // each group.
    std::stable_sort(sorted.begin(), sorted.end(), [](const GraphicEntry* a, const GraphicEntry* b) {
      return static_cast<uint8_t>(a->name[0]) < static_cast<uint8_t>(b->name[0]);
    });
    uint32_t offset = 0;
    for (size_t i = 0; i < sorted.size();) {
      const auto b = static_cast<uint8_t>(sorted[i]->name[0]);
      size_t j = i;
      while (j < sorted.size() && static_cast<uint8_t>(sorted[j]->name[0]) == b) ++j;
      // Bucket b holds the record count (16 bits) at bytes 0-1 and, at bytes 4-7, the byte offset
      // of its first record from the start of the record area. Example: two names starting with A
      // and one starting with B give A count 2, offset 0, and B count 1, offset 2 *
      // kGraphicRecordSize.
      uint8_t* bucket = g.data() + kGraphicBucketTableOffset + 8 * b;
      bucket[0] = static_cast<uint8_t>(j - i);
      bucket[1] = static_cast<uint8_t>((j - i) >> 8);
      for (int k = 0; k < 4; ++k) bucket[4 + k] = static_cast<uint8_t>(offset >> (8 * k));
      offset += static_cast<uint32_t>((j - i) * kGraphicRecordSize);
      i = j;
    }
    for (const GraphicEntry* e : sorted) {
      auto name = [&](const std::string& s) {
        size_t at = g.size();
        g.resize(at + kGraphicNameBytes, 0);
        std::memcpy(g.data() + at, s.data(), s.size());
      };
      name(e->name);
      Put32(&g, e->flags);
      name(e->file);
      name(e->motion);
      // After the name, flags, file and motion come priority, render, move x and y, scale, colour,
      // and centre x and y, each 32 bits little-endian.
      for (int32_t v : {e->priority, e->render, e->moveX, e->moveY, e->scale}) Put32(&g, static_cast<uint32_t>(v));
      Put32(&g, e->colour);
      Put32(&g, static_cast<uint32_t>(e->centreX));
      Put32(&g, static_cast<uint32_t>(e->centreY));
    }
    ScrambleTable(&g, scrambleGraphic_);
  }

  Output* out_;
  // Held by reference, so the options must outlive the Assembler, as they do inside Assemble.
  const Options& options_;
  std::vector<std::string> errors_;
  std::string where_;
  // Points at the current line's tokens and is valid only while Line runs for that line.
  const std::vector<Token>* tokens_ = nullptr;
  size_t pos_ = 0;

  std::vector<uint32_t> code_;
  std::map<std::string, Label> labels_;
  std::vector<std::string> labelOrder_;
  std::map<std::string, Operand> defines_;
  std::map<std::string, uint32_t> texts_;
  std::vector<uint8_t> textBody_;
  // Number of texts so far, which is also the next text's sequence number.
  uint32_t textWords_ = 0;
  std::map<std::string, uint32_t> files_;
  // Record 0 is no picture: a save stores a layer's (and a button's, an
  // icon's, an effect's) image as its record number, with 0 for none, so
  // no name the script uses may get it. Its 32 bytes stay zero.
  std::vector<std::string> fileNames_{std::string()};
  std::map<std::string, Table> tables_;
  // Mem.dat elements: each table's descriptor followed by its values.
  std::vector<uint32_t> mem_;
  std::vector<Fixup> fixups_;
  std::vector<GraphicEntry> graphics_;
  std::vector<std::string> archive_;
  uint32_t stamp_ = 0;
  std::string entry_, entryWhere_;
  bool scrambleText_ = false, scrambleFile_ = false, scrambleMem_ = false, scramblePoint_ = false,
       scrambleGraphic_ = false;
};

}  // namespace

// Resets out, feeds the whole source through one Assembler, and returns false with every message
// in error when anything failed.
bool Assemble(std::string_view source, const std::string& name, Output* out, std::string* error,
              const Options& options) {
  *out = Output{};
  Assembler a(out, options);
  a.Source(source, name, 0);
  return a.Finish(error);
}

// Reads the file through Options::readFile when set; a read error is reported in the same
// newline-ended form as assembly errors.
bool AssembleFile(const std::string& path, Output* out, std::string* error, const Options& options) {
  std::string content;
  if (options.readFile) {
    if (!options.readFile(path, &content)) {
      *error = "cannot read " + path + "\n";
      return false;
    }
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot read " + path + "\n";
      return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
  }
  return Assemble(content, path, out, error, options);
}

bool WriteOutput(const Output& out, const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  // Writes one file, replacing any old one; any stream failure reports the path.
  auto write = [&](const char* name, const void* data, size_t size) {
    std::string path = (std::filesystem::path(dir) / name).string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) {
      *error = "cannot write " + path;
      return false;
    }
    return true;
  };
  // The files are written in this order, and writing stops at the first failure; archive.dat is
  // written even when it is empty.
  return write("Script.src", out.script.data(), out.script.size()) &&
         write("Text.dat", out.text.data(), out.text.size()) &&
         write("File.dat", out.file.data(), out.file.size()) &&
         write("Point.dat", out.point.data(), out.point.size()) &&
         write("Mem.dat", out.mem.data(), out.mem.size()) &&
         write("graphic.dat", out.graphic.data(), out.graphic.size()) &&
         write("archive.dat", out.archive.data(), out.archive.size());
}

void ScrambleBody(std::span<uint8_t> body) { data_scramble(body.data(), body.size()); }

// A generic table file tagged TBL with the given count; when scramble is set, the body is
// scrambled and the first byte carries the scrambled mark.
std::vector<uint8_t> TableFile(uint32_t count, std::span<const uint8_t> body, bool scramble) {
  // Sized once and filled in place (growing a 16-byte vector by insert trips
  // a false array-bounds warning of GCC 12).
  std::vector<uint8_t> out(kTableHeaderBytes + body.size(), 0);
  out[0] = scramble ? kScrambledMark : '#';
  out[1] = 'T', out[2] = 'B', out[3] = 'L';
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  if (!body.empty()) std::memcpy(out.data() + kTableHeaderBytes, body.data(), body.size());
  if (scramble) data_scramble(out.data() + kTableHeaderBytes, out.size() - kTableHeaderBytes);
  return out;
}

}  // namespace kasm
