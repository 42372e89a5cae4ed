// A small JSON writer: objects, arrays, strings, numbers, booleans and null,
// pretty-printed, with strings escaped so that any bytes give valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ltoctl {

// Quotes and escapes Text. Valid UTF-8 passes through; control characters
// and bytes that are not valid UTF-8 become \u escapes (a stray byte is read
// as the Latin-1 character of its value).
std::string JsonString(std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string *out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the current object.
  void Key(std::string_view name);

  void String(std::string_view value);
  void Int(int64_t value);
  void UInt(uint64_t value);
  void Bool(bool value);
  void Null();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void Indent();

  struct Level {
    bool empty = true;
  };
  std::string *out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace ltoctl
