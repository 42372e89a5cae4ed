// A result as fields that render both as indented text for people and as
// JSON for scripts, so that each result is described once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ltoctl {

// Members keep the order they were written in.
using Json = nlohmann::ordered_json;

using JsonValue = Json;

struct Record;

// The JSON value's destructor may allocate; out of memory there ends the
// process whatever is done.
struct Field {  // NOLINT(bugprone-exception-escape)
  // Inline: an object in JSON whose fields read in text as the parent's own.
  enum class Shape { Value, Object, List, Inline };
  std::string key;    // JSON member name; empty: text only
  std::string label;  // text label; empty: JSON only
  std::string text;   // how the value reads in text
  JsonValue json;
  Shape shape = Shape::Value;
  std::vector<Record> records;  // the object (one) or the list's items
};

struct Record {
  std::string title;  // text heading; the fields are indented under it
  std::vector<Field> fields;

  Record &Add(std::string key, std::string label, JsonValue json, std::string text);
  Record &String(std::string key, std::string label, std::string value);
  Record &Number(std::string key, std::string label, uint64_t value, std::string text = {});
  Record &YesNo(std::string key, std::string label, bool value);
  // JSON gets Symbols, text gets Texts joined with commas (or None).
  Record &Names(std::string key, std::string label, std::vector<std::string> symbols,
                const std::vector<std::string> &texts, const std::string &none = "none");
  Record &JsonOnly(std::string key, JsonValue json);
  Record &TextOnly(std::string label, std::string text);
  Record &Object(std::string key, std::string label, Record record);
  Record &List(std::string key, std::string label, std::vector<Record> items);
  Record &Inline(std::string key, Record record);
};

// Text: the title, then one "Label: text" line per field, labels aligned.
void RenderText(const Record &record, int indent, std::string *out);
// JSON: the record's fields as members of Object.
void RenderJsonMembers(const Record &record, Json *object);

// A message for a terminal or a script, its words as typed made harmless:
// characters that show nothing or reorder the text escaped (\u{202E}), and
// words longer than 64 characters cut ("...").
std::string Readable(std::string_view text);

// The document as text; bytes that are not UTF-8 are escaped (\xNN).
std::string DumpJson(const Json &document);

std::string Join(const std::vector<std::string> &items, const std::string &separator);

}  // namespace ltoctl
