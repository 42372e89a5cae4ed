// Running ltoctl as a process, as a person does, and reading the JSON it
// prints: shared by the tests of the tool against the simulated drive and
// against a real target.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The test's own environment, read so the child gets a copy of it.
extern char **environ;

namespace ltoctl_test {

// ---------------------------------------------------------------------------
// Running the tool.

struct Result {
  // Stays -1 when the tool could not be started or died by a signal.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory under /tmp, deleted with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/ltoctl-test-XXXXXX";
    // Without its directory a test would write at "/NAME": stop it instead.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs ltoctl with Args, its output caught in files so that neither stream
// can block the other. The environment is the test's without TAPE, plus Env
// ("NAME=VALUE"), so that no tape of the machine's is used unasked; the
// default drive keeps its state under StateHome, by default a directory of
// this run alone. Output goes to OutPath when one is given, and is not read.
inline Result RunLtoctl(const std::vector<std::string> &args, const std::string &stateHome,
                        const std::vector<std::string> &env, const std::string &outPath = {}) {
  // dir lives only for this call, so the default state directory and the temporary output files
  // disappear on return; both streams are read into the result before that.
  TempDir dir;
  // XDG_STATE_HOME comes first, pointing into dir unless StateHome is given.
  std::vector<std::string> variables = {"XDG_STATE_HOME=" +
                                        (stateHome.empty() ? dir / "state" : stateHome)};
  for (char **variable = environ; *variable != nullptr; variable++) {
    const std::string_view text(*variable);
    // Every inherited TAPE and XDG_STATE_HOME entry is dropped, so only the one set above reaches
    // the tool. Env entries are appended after the inherited ones.
    if (text.rfind("TAPE=", 0) != 0 && text.rfind("XDG_STATE_HOME=", 0) != 0) {
      variables.emplace_back(text);
    }
  }
  variables.insert(variables.end(), env.begin(), env.end());
  std::vector<char *> environment;
  for (std::string &variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  const std::string outFile = outPath.empty() ? dir / "out" : outPath, errPath = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, so a tool that reads input sees end of file at once rather than
  // hanging the test.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {LTOCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  for (std::string &arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  Result run;
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno. A nonzero value records a
  // failure and returns with exitCode still -1 and no output.
  const int spawned =
      posix_spawn(&pid, LTOCTL_PATH, &actions, nullptr, pointers.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << LTOCTL_PATH;
    return run;
  }
  int status = 0;
  // Retries until waitpid returns the child, so an interrupted wait does not leave status unread.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "ltoctl died by signal " << WTERMSIG(status);
  }
  // An output file named by the caller is left for the caller to read.
  if (outPath.empty()) run.out = ReadFile(outFile);
  run.err = ReadFile(errPath);
  return run;
}

// Builds a failure message from the command line, the exit code and both streams, e.g. "ltoctl
// status\nexit 0\n--- stdout\n...".
inline std::string Describe(const std::vector<std::string> &args, const Result &run) {
  std::string text = "ltoctl";
  for (const std::string &arg : args) text += " " + arg;
  return text + "\nexit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out +
         "--- stderr\n" + run.err;
}

inline bool Contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

inline std::string Join(const std::vector<std::string> &items) {
  std::string text;
  // Separates items with single spaces and adds none in front: {"a","b"} gives "a b".
  for (const std::string &item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

// A is taken by value, so it is extended and returned without touching the caller's vector.
inline std::vector<std::string> Plus(std::vector<std::string> a,
                                     const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// A strict reader of JSON text, enough to check that output parses and to
// look into it.

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool boolean = false;
  // A number keeps its text exactly as written, and Num converts it with stold only when asked.
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // A missing key, or a lookup on a node that is not an object, returns a shared Null, so chains
  // like v["a"]["b"] need no checks. With duplicate keys, the first one wins.
  const Json &operator[](const std::string &key) const {
    static const Json missing;
    for (const auto &[name, value] : members) {
      if (name == key) return value;
    }
    return missing;
  }
  const Json &operator[](size_t index) const {
    static const Json missing;
    return index < items.size() ? items[index] : missing;
  }
  bool Has(const std::string &key) const {
    for (const auto &member : members) {
      if (member.first == key) return true;
    }
    return false;
  }
  // Str and Num answer "<not a string>" and -1 when the node has another type.
  std::string Str() const { return type == String ? text : "<not a string>"; }
  long double Num() const { return type == Number ? std::stold(text) : -1; }
  std::vector<std::string> Strings() const {
    std::vector<std::string> out;
    for (const Json &item : items) out.push_back(item.Str());
    return out;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Succeeds only when one value is followed by nothing but whitespace. The error gives the byte
  // offset where reading stopped and up to 40 bytes from there.
  bool Read(Json *value, std::string *error) {
    if (!Value(value, 0) || (Space(), pos_ != text_.size())) {
      *error = "invalid JSON at byte " + std::to_string(pos_) + ": " +
               std::string(text_.substr(pos_, 40));
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      pos_++;
    }
  }
  // Skips whitespace before looking. Literal does not; Value calls Space before it for that
  // reason.
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      pos_++;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  bool Digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && Digit(text_[pos_])) pos_++;
    return pos_ > start;
  }

  bool Value(Json *v, int depth) {
    // Nesting deeper than 64 is refused, which bounds the recursion through ArrayValue and
    // ObjectValue.
    if (depth > 64) return false;
    Space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return ObjectValue(v, depth);
    if (c == '[') return ArrayValue(v, depth);
    if (c == '"') {
      v->type = Json::String;
      return StringValue(&v->text);
    }
    if (Literal("true")) return v->type = Json::Bool, v->boolean = true, true;
    if (Literal("false")) return v->type = Json::Bool, true;
    if (Literal("null")) return v->type = Json::Null, true;
    // Any first byte that is not a bracket, a quote or a literal is tried as a number.
    return NumberValue(v);
  }

  // Reads an optional minus, then either a lone 0 or a run of digits, an optional fraction with at
  // least one digit and an optional exponent. "01" reads only the 0, and the leftover 1 fails in
  // the caller; "1." and "-" fail here.
  bool NumberValue(Json *v) {
    const size_t start = pos_;
    if (text_[pos_] == '-') pos_++;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      pos_++;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.' && (pos_++, !Digits())) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) pos_++;
      if (!Digits()) return false;
    }
    v->type = Json::Number;
    v->text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  static bool Hex(char c, unsigned *digit) {
    if (Digit(c)) return *digit = static_cast<unsigned>(c - '0'), true;
    if (c >= 'a' && c <= 'f') return *digit = static_cast<unsigned>(c - 'a' + 10), true;
    if (c >= 'A' && c <= 'F') return *digit = static_cast<unsigned>(c - 'A' + 10), true;
    return false;
  }

  bool StringValue(std::string *out) {
    // Returns false if the text ends before the closing quote.
    pos_++;  // the opening quote
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      static const std::map<char, char> kEscapes = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},
                                                    {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                                    {'r', '\r'}, {'t', '\t'}};
      if (auto found = kEscapes.find(e); found != kEscapes.end()) {
        *out += found->second;
        continue;
      }
      if (e != 'u' || pos_ + 4 > text_.size()) return false;
      unsigned code = 0;
      for (int i = 0; i < 4; i++) {
        unsigned digit = 0;
        if (!Hex(text_[pos_++], &digit)) return false;
        code = code * 16 + digit;
      }
      // Enough for the escapes the tool writes: one byte per code below 0x100.
      *out += code < 0x100 ? static_cast<char>(code) : '?';
    }
    return false;
  }

  bool ArrayValue(Json *v, int depth) {
    v->type = Json::Array;
    pos_++;
    // A bracket closed at once gives an empty array. A trailing comma, as in "[1,]", fails when
    // ']' is read as a value.
    if (Take(']')) return true;
    do {
      v->items.emplace_back();
      if (!Value(&v->items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  bool ObjectValue(Json *v, int depth) {
    v->type = Json::Object;
    pos_++;
    if (Take('}')) return true;
    do {
      // Space runs first because the key's quote is checked directly, not through Take. Members
      // keep their order, duplicates included.
      Space();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !StringValue(&key)) return false;
      if (!Take(':')) return false;
      v->members.emplace_back(key, Json{});
      if (!Value(&v->members.back().second, depth + 1)) return false;
    } while (Take(','));
    return Take('}');
  }

  std::string_view text_;
  size_t pos_ = 0;
};

inline Json ParseJsonOrFail(const std::string &text) {
  Json value;
  std::string error;
  // A parse failure marks the test failed and prints the error and the text, but the partly filled
  // value is still returned, so the test goes on.
  EXPECT_TRUE(JsonReader(text).Read(&value, &error)) << error << "\n" << text;
  return value;
}

}  // namespace ltoctl_test
