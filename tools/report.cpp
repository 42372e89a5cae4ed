#include "report.h"

#include <algorithm>

namespace ltoctl {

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
  std::string text = value;
  return Add(std::move(key), std::move(label), std::move(value), std::move(text));
}

Record &Record::Number(std::string key, std::string label, uint64_t value, std::string text) {
  if (text.empty()) text = std::to_string(value);
  return Add(std::move(key), std::move(label), value, std::move(text));
}

Record &Record::Signed(std::string key, std::string label, int64_t value, std::string text) {
  if (text.empty()) text = std::to_string(value);
  return Add(std::move(key), std::move(label), value, std::move(text));
}

Record &Record::YesNo(std::string key, std::string label, bool value) {
  return Add(std::move(key), std::move(label), value, value ? "yes" : "no");
}

Record &Record::Names(std::string key, std::string label, std::vector<std::string> symbols,
                      const std::vector<std::string> &texts, const std::string &none) {
  std::string text = texts.empty() ? none : Join(texts, ", ");
  return Add(std::move(key), std::move(label), std::move(symbols), std::move(text));
}

Record &Record::JsonOnly(std::string key, JsonValue json) {
  return Add(std::move(key), {}, std::move(json), {});
}

Record &Record::TextOnly(std::string label, std::string text) {
  return Add({}, std::move(label), std::monostate{}, std::move(text));
}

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

Record &Record::Inline(std::string key, Record record) {
  Field field;
  field.key = std::move(key);
  field.shape = Field::Shape::Inline;
  field.records.push_back(std::move(record));
  fields.push_back(std::move(field));
  return *this;
}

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
  size_t width = 0;
  for (const Field &field : record.fields) {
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
  if (column + text.size() <= kTextWidth || column + 20 > kTextWidth) return text;
  std::string out;
  size_t lineStart = column;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(", ", start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string piece = text.substr(start, end - start);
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
      if (inner.title.empty()) {
        RenderFields(inner, indent, width, out);
      } else {
        RenderText(inner, indent, out);
      }
      continue;
    }
    if (field.label.empty()) {
      // A list without a label reads as its items alone.
      if (field.shape == Field::Shape::List) {
        for (const Record &item : field.records) RenderText(item, indent, out);
      }
      continue;
    }
    out->append(indent, ' ');
    switch (field.shape) {
      case Field::Shape::Value: {
        std::string label = field.label + ":";
        label.resize(std::max(width, label.size()), ' ');
        *out += label + " " + Wrap(field.text, indent + label.size() + 1) + "\n";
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

void RenderText(const Record &record, int indent, std::string *out) {
  if (!record.title.empty()) {
    out->append(indent, ' ');
    *out += record.title + "\n";
    indent += 2;
  }
  RenderFields(record, indent, LabelWidth(record), out);
}

namespace {

void RenderJsonValue(const JsonValue &value, JsonWriter &json) {
  struct Visitor {
    JsonWriter &json;
    void operator()(std::monostate) { json.Null(); }
    void operator()(bool v) { json.Bool(v); }
    void operator()(int64_t v) { json.Int(v); }
    void operator()(uint64_t v) { json.UInt(v); }
    void operator()(const std::string &v) { json.String(v); }
    void operator()(const std::vector<std::string> &v) {
      json.BeginArray();
      for (const std::string &item : v) json.String(item);
      json.EndArray();
    }
  };
  std::visit(Visitor{json}, value);
}

}  // namespace

void RenderJsonMembers(const Record &record, JsonWriter &json) {
  for (const Field &field : record.fields) {
    if (field.key.empty()) continue;
    json.Key(field.key);
    switch (field.shape) {
      case Field::Shape::Value:
        RenderJsonValue(field.json, json);
        break;
      case Field::Shape::Object:
      case Field::Shape::Inline:
        json.BeginObject();
        RenderJsonMembers(field.records.front(), json);
        json.EndObject();
        break;
      case Field::Shape::List:
        json.BeginArray();
        for (const Record &item : field.records) {
          json.BeginObject();
          RenderJsonMembers(item, json);
          json.EndObject();
        }
        json.EndArray();
        break;
    }
  }
}

}  // namespace ltoctl
