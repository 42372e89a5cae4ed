/*
 * Builds Records field by field and renders each one two ways. RenderText walks the fields with
 * aligned labels and wraps values at commas. RenderJsonMembers turns the same fields into JSON
 * members named by their keys. Every builder appends one Field and returns the record so calls
 * chain; a field with no label stays out of the text and one with no key stays out of the JSON.
 * Readable escapes invisible characters in messages and shortens long words, and DumpJson escapes
 * bytes that are not UTF-8 before dumping.
 */
#include "tools/report.h"

#include <fmt/format.h>

#include <algorithm>

namespace ltoctl {

// Each field is appended, so fields keep the order they were added in, which is both the text
// order and the JSON member order.
Record &Record::Add(std::string key, std::string label, JsonValue json, std::string text) {
  Field field;
  field.key = std::move(key);
  field.label = std::move(label);
  field.json = std::move(json);
  field.text = std::move(text);
  fields.push_back(std::move(field));
  return *this;
}

Record &Record::String(std::string key, std::string label, std::string value) {
  // Copied before Value is moved, so the text and the JSON show the same string.
  std::string text = value;
  return Add(std::move(key), std::move(label), std::move(value), std::move(text));
}

Record &Record::Number(std::string key, std::string label, uint64_t value, std::string text) {
  // An empty text falls back to the decimal value: Number(k, l, 4096) reads 4096.
  if (text.empty()) text = std::to_string(value);
  return Add(std::move(key), std::move(label), value, std::move(text));
}

Record &Record::YesNo(std::string key, std::string label, bool value) {
  return Add(std::move(key), std::move(label), value, value ? "yes" : "no");
}

Record &Record::Names(std::string key, std::string label, std::vector<std::string> symbols,
                      const std::vector<std::string> &texts, const std::string &none) {
  // An empty Texts shows None ("none" by default) in text, while JSON gets Symbols, an empty array
  // in that case.
  std::string text = texts.empty() ? none : Join(texts, ", ");
  return Add(std::move(key), std::move(label), std::move(symbols), std::move(text));
}

Record &Record::JsonOnly(std::string key, JsonValue json) {
  // The empty label keeps this field out of the text.
  return Add(std::move(key), {}, std::move(json), {});
}

Record &Record::TextOnly(std::string label, std::string text) {
  // The empty key keeps this field out of JSON, so its null value is never written.
  return Add({}, std::move(label), nullptr, std::move(text));
}

// Object, List and Inline hold Records instead of a value; the Object and Inline builders store
// exactly one, which the renderers read with front().
Record &Record::Object(std::string key, std::string label, Record record) {
  Field field;
  field.key = std::move(key);
  field.label = std::move(label);
  field.shape = Field::Shape::Object;
  field.records.push_back(std::move(record));
  fields.push_back(std::move(field));
  return *this;
}

Record &Record::List(std::string key, std::string label, std::vector<Record> items) {
  Field field;
  field.key = std::move(key);
  field.label = std::move(label);
  field.shape = Field::Shape::List;
  field.records = std::move(items);
  fields.push_back(std::move(field));
  return *this;
}

// Inline has no label: in text its fields join the parent's lines, while in JSON it is still a
// nested object under Key.
Record &Record::Inline(std::string key, Record record) {
  Field field;
  field.key = std::move(key);
  field.shape = Field::Shape::Inline;
  field.records.push_back(std::move(record));
  fields.push_back(std::move(field));
  return *this;
}

// An empty list gives an empty string; the separator goes only between items.
std::string Join(const std::vector<std::string> &items, const std::string &separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

namespace {

constexpr size_t kTextWidth = 79;

// The widest label of the record's values, counting inline records' too, so
// that they line up as one block.
size_t LabelWidth(const Record &record) {
  // The width counts the colon: labels Bus and Block size give 11, so "Bus:" is padded to 11
  // characters.
  size_t width = 0;
  for (const Field &field : record.fields) {
    // Inline records' labels count here because their lines print at the same indent with the same
    // width.
    if (field.shape == Field::Shape::Inline) {
      width = std::max(width, LabelWidth(field.records.front()));
    } else if (field.shape == Field::Shape::Value && !field.label.empty()) {
      width = std::max(width, field.label.size() + 1);
    }
  }
  return width;
}

// Text wider than the line is broken after its commas, continued under the
// value's first character.
std::string Wrap(const std::string &text, size_t column) {
  // Text that fits is left alone, and so is text starting past column 59, where a line would have
  // too little room to wrap into.
  if (column + text.size() <= kTextWidth || column + 20 > kTextWidth) return text;
  std::string out;
  size_t lineStart = column;
  size_t start = 0;
  while (start < text.size()) {
    // Each piece runs to just after its comma: "a, b" gives "a," then "b"; the space is dropped
    // and put back only when the next piece stays on the line.
    size_t end = text.find(", ", start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string piece = text.substr(start, end - start);
    // A piece that would pass column 79 starts a new line indented to Column; a single piece
    // longer than the room still goes out whole.
    if (!out.empty() && lineStart + piece.size() > kTextWidth) {
      out += '\n';
      out.append(column, ' ');
      lineStart = column;
    } else if (!out.empty()) {
      out += ' ';
      lineStart++;
    }
    out += piece;
    lineStart += piece.size();
    start = end < text.size() ? end + 1 : end;
  }
  return out;
}

void RenderFields(const Record &record, int indent, size_t width, std::string *out) {
  for (const Field &field : record.fields) {
    if (field.shape == Field::Shape::Inline) {
      const Record &inner = field.records.front();
      // An untitled inline record merges into the parent's lines; a titled one prints as its own
      // block at the same indent.
      if (inner.title.empty()) {
        RenderFields(inner, indent, width, out);
      } else {
        RenderText(inner, indent, out);
      }
      continue;
    }
    // Unlabelled fields are JSON only, except an unlabelled list, whose items are printed.
    if (field.label.empty()) {
      // A list without a label reads as its items alone.
      if (field.shape == Field::Shape::List) {
        for (const Record &item : field.records) RenderText(item, indent, out);
      }
      continue;
    }
    out->append(static_cast<size_t>(indent), ' ');
    switch (field.shape) {
      case Field::Shape::Value: {
        std::string label = field.label + ":";
        // The label and its colon are padded to the width; a label longer than the width is kept
        // whole and pushes its value right.
        label.resize(std::max(width, label.size()), ' ');
        *out +=
            label + " " + Wrap(field.text, static_cast<size_t>(indent) + label.size() + 1) + "\n";
        break;
      }
      case Field::Shape::Object:
        *out += field.label + "\n";
        RenderText(field.records.front(), indent + 2, out);
        break;
      case Field::Shape::List:
        *out += field.label + (field.records.empty() ? ": none\n" : "\n");
        for (const Record &item : field.records) RenderText(item, indent + 2, out);
        break;
      case Field::Shape::Inline:
        break;
    }
  }
}

}  // namespace

// A titled record indents its fields two spaces under the title; an untitled one prints them at
// the given indent.
void RenderText(const Record &record, int indent, std::string *out) {
  if (!record.title.empty()) {
    out->append(static_cast<size_t>(indent), ' ');
    *out += record.title + "\n";
    indent += 2;
  }
  RenderFields(record, indent, LabelWidth(record), out);
}

namespace {

// Valid UTF-8 passes; any other byte becomes \xNN, as in the text, so that
// every name a drive or a user gives can be written.
std::string Utf8(const std::string &text) {
  std::string out;
  // Leads C0, C1 and F5 to FF keep length 1 and are escaped, since they never start valid UTF-8.
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 1;
    uint32_t min = 0, code = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07;
    }
    // ASCII passes; a multi-byte lead needs its whole sequence inside the text.
    bool valid = lead < 0x80 || (length > 1 && i + length <= text.size());
    for (size_t k = 1; valid && k < length; k++) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (valid && length > 1) {
      // Rejects overlong forms, surrogates and code points past U+10FFFF: C3 A9 decodes to 0xE9
      // and passes, ED A0 80 decodes to 0xD800 and fails.
      valid = code >= min && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // As the text shows it: the byte's value, escaped.
    static constexpr char kHex[] = "0123456789abcdef";
    // Only the lead byte is escaped and the scan moves one byte, so the bytes after it are judged
    // on their own: ED A0 80 becomes three escapes.
    out += "\\x";
    out += kHex[lead >> 4];
    out += kHex[lead & 0x0F];
    i++;
  }
  return out;
}

void MakeUtf8(Json *value) {
  if (value->is_string()) {
    *value = Utf8(value->get_ref<const std::string &>());
  } else if (value->is_structured()) {
    // Arrays and objects are walked element by element, so every string value at any depth is
    // converted.
    for (auto &item : *value) MakeUtf8(&item);
  }
}

}  // namespace

void RenderJsonMembers(const Record &record, Json *object) {
  for (const Field &field : record.fields) {
    if (field.key.empty()) continue;
    // operator[] adds the member, or for a key already written replaces its value in its first
    // position.
    Json &member = (*object)[field.key];
    switch (field.shape) {
      case Field::Shape::Value:
        member = field.json;
        break;
      case Field::Shape::Object:
      // Inline is a nested object in JSON even though its text merges into the parent's.
      case Field::Shape::Inline:
        member = Json::object();
        RenderJsonMembers(field.records.front(), &member);
        break;
      case Field::Shape::List:
        member = Json::array();
        for (const Record &item : field.records) {
          Json entry = Json::object();
          RenderJsonMembers(item, &entry);
          member.push_back(std::move(entry));
        }
        break;
    }
  }
}

namespace {

// Characters that show nothing or reorder what follows them: zero-width
// spaces and joiners, direction marks, embeddings, overrides and isolates,
// the byte order mark.
bool Invisible(uint32_t code) {
  // Every range here is made of three-byte UTF-8 characters, which is why AppendWord decodes only
  // those.
  return (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

// Appends Word, escaping its invisible characters and cutting out its
// middle past kMostInWord characters: its end (a device's LUN, a file's
// name) is kept with its start.
void AppendWord(std::string_view word, std::string *out) {
  constexpr size_t kMostInWord = 64;
  constexpr size_t kKeptAtEnd = 16;
  std::vector<std::string> shown;
  for (size_t i = 0; i < word.size();) {
    const auto lead = static_cast<unsigned char>(word[i]);
    // Length comes from the lead byte alone; only three-byte sequences are decoded, since each
    // character Invisible names is one.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t code = lead;
    if (length == 3 && i + 3 <= word.size()) {
      code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(word[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(word[i + 2]) & 0x3Fu);
    }
    shown.push_back(Invisible(code)
                        ? fmt::format("\\u{{{:04X}}}", code)
                        : std::string(word.substr(i, std::min(length, word.size() - i))));
    i += length;
  }
  // The cut counts characters, not bytes: a 100-character word keeps characters 0 to 47, then
  // "...", then 84 to 99.
  const bool cut = shown.size() > kMostInWord;
  for (size_t k = 0; k < shown.size(); k++) {
    if (cut && k == kMostInWord - kKeptAtEnd) {
      *out += "...";
      k = shown.size() - kKeptAtEnd;
    }
    *out += shown[k];
  }
}

}  // namespace

std::string Readable(std::string_view text) {
  std::string out;
  size_t start = 0;
  // The <= makes the word after the last space count too; each space is written back, so runs of
  // spaces survive and empty text gives empty output.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    AppendWord(text.substr(start, end - start), &out);
    if (end < text.size()) out += ' ';
    start = end + 1;
  }
  return out;
}

std::string DumpJson(const Json &document) {
  // Works on a copy so the caller's document keeps its raw strings; dump(2) indents by two spaces.
  Json copy = document;
  MakeUtf8(&copy);
  return copy.dump(2) + "\n";
}

}  // namespace ltoctl
