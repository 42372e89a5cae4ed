/*
 * Turns bytes into JSON text. JsonString quotes and escapes a byte string, and JsonWriter appends
 * pretty-printed JSON to a string the caller owns. The writer keeps a stack with one Level per
 * open object or array, which records whether anything has been written into it yet. Every value
 * and key passes through BeforeValue, which writes the separating comma and the newline with
 * indentation. Key sets afterKey_ so that the value after it stays on the same line. Each End call
 * must match an earlier Begin, because Close pops the innermost level.
 */
#include "json.h"

namespace ltoctl {

namespace {

// Length of the UTF-8 sequence at Text[i], or 0 when it is not valid.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  // Leads 0xC0 and 0xC1 can only start overlong forms, and 0x80 to 0xBF are continuation bytes, so
  // all of them fall to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so only its lead byte gets escaped.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // For example, E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is not below 0x800, so the
    // length is 3.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

void AppendUnicodeEscape(unsigned value, std::string *out) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\u00";
  *out += kHex[(value >> 4) & 0xF];
  *out += kHex[value & 0xF];
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        // Only one byte is consumed, so the bytes after it are examined again as possible starts.
        AppendUnicodeEscape(c, &out);
        i++;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // DEL is escaped as well, even though JSON allows it unescaped.
        if (c < 0x20 || c == 0x7F) {
          AppendUnicodeEscape(c, &out);
        } else {
          out += static_cast<char>(c);
        }
    }
    i++;
  }
  out += '"';
  return out;
}

void JsonWriter::Indent() {
  *out_ += '\n';
  out_->append(2 * levels_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // A value after a key goes straight after ": ", with no comma and no newline.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!levels_.empty()) {
    if (!levels_.back().empty) *out_ += ',';
    levels_.back().empty = false;
    Indent();
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  *out_ += bracket;
  levels_.push_back(Level{});
}

void JsonWriter::Close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // An empty container closes on its own line as {} or [].
  if (!empty) Indent();
  *out_ += bracket;
  if (levels_.empty()) *out_ += '\n';
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  *out_ += JsonString(name);
  *out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  *out_ += JsonString(value);
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  *out_ += std::to_string(value);
}

void JsonWriter::UInt(uint64_t value) {
  BeforeValue();
  *out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  *out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  *out_ += "null";
}

}  // namespace ltoctl
