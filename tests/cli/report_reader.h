// Reads back a velmora-cli --report file, CSV or JSON Lines, the way another program
// would: RFC 4180 quoting (quoted fields may hold commas, quotes and newlines) and JSON
// string escapes. Anything malformed is an error, not a guess.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::test {

// Every field keeps the report's own text unconverted: Size and Seconds stay as the digits
// written, and an absent Output or Size is an empty optional, never an empty string.
struct ReportRow {
  std::string Input, Status;
  std::optional<std::string> Output, Size;  // none: an empty CSV field, a JSON null
  std::string Seconds, Reason;
};

// The records of a CSV text; throws on an unterminated quote or text after a quote.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // One pass over the text: field collects the current field and record the current line's fields
  // until a newline closes them.
  size_t i = 0;
  while (i < text.size()) {
    // A quote opens a quoted field only at the start of a field; a quote met later in an unquoted
    // field is kept as plain text.
    if (text[i] == '"' && field.empty()) {
      for (++i;; ++i) {
        if (i >= text.size()) throw std::runtime_error("unterminated quoted field");
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"', ++i;
        } else {
          break;
        }
      }
      // Steps past the closing quote, after which only a comma, a newline or the end of the text
      // may follow.
      ++i;
      if (i < text.size() && text[i] != ',' && text[i] != '\n') throw std::runtime_error("text after a quoted field");
      // Skips the ++i below so that the comma or newline after the quote is handled by the
      // separator branch on the next turn.
      continue;
    }
    // No carriage return is stripped, so a CRLF line end leaves the \r at the end of the last
    // field.
    if (text[i] == ',' || text[i] == '\n') {
      record.push_back(field);
      field.clear();
      if (text[i] == '\n') records.push_back(record), record.clear();
    } else {
      field += text[i];
    }
    ++i;
  }
  // Empty text gives no records and no error; text not ending in a newline is refused.
  if (!field.empty() || !record.empty()) throw std::runtime_error("the last record has no line end");
  return records;
}

inline std::vector<ReportRow> ReadCsvReport(const std::string& text) {
  const auto records = ParseCsv(text);
  const std::vector<std::string> header{"input", "status", "output", "size", "seconds", "reason"};
  // The header must be exactly these six names in this order.
  if (records.empty() || records[0] != header) throw std::runtime_error("no header line");
  std::vector<ReportRow> rows;
  for (size_t r = 1; r < records.size(); ++r) {
    const auto& f = records[r];
    if (f.size() != 6) throw std::runtime_error("record " + std::to_string(r) + " has not 6 fields");
    // An empty field becomes none, so in CSV an empty output or size cannot be told from a missing
    // one.
    auto optional = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    rows.push_back({f[0], f[1], optional(f[2]), optional(f[3]), f[4], f[5]});
  }
  return rows;
}

namespace report_detail {

inline void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6)), out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12)), out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One JSON value of a flat object at line[i]: a string, a number or null; isString
// tells a string from a number.
inline std::optional<std::string> JsonValue(const std::string& line, size_t& i, bool* isString = nullptr) {
  // Set before the null test, so null reports false, as a number does.
  if (isString) *isString = line.at(i) == '"';
  if (line.compare(i, 4, "null") == 0) return i += 4, std::nullopt;
  std::string value;
  if (line[i] != '"') {
    // Digits, dots and minus signs are taken in any order; no exponent is read.
    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.' || line[i] == '-'))
      value += line[i++];
    if (value.empty()) throw std::runtime_error("not a string, number or null at " + std::to_string(i));
    return value;
  }
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20) throw std::runtime_error("a raw control character in a string");
    if (c != '\\') {
      value += line[i];
      continue;
    }
    // at() throws when the backslash is the line's last character.
    const char e = line.at(++i);
    const std::string simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
    if (e == 'u') {
      // Reads the four hex digits after u; i then rests on the last of them and the loop's ++i
      // moves past it.
      AppendUtf8(value, static_cast<uint32_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else if (simple.find(e) != std::string::npos) {
      value += meaning[simple.find(e)];
    } else {
      throw std::runtime_error(std::string("unknown escape \\") + e);
    }
  }
  if (i >= line.size()) throw std::runtime_error("unterminated string");
  // Leaves i on the character after the closing quote.
  ++i;
  return value;
}

}  // namespace report_detail

inline std::vector<ReportRow> ReadJsonLinesReport(const std::string& text) {
  std::vector<ReportRow> rows;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) throw std::runtime_error("the last line has no line end");
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::pair<std::string, std::optional<std::string>>> members;
    std::string kinds;  // 's' string, 'n' number or null, per member
    // Starts just past the opening brace; no whitespace is allowed anywhere between tokens, since
    // each value is read exactly at i.
    size_t i = 1;
    if (line.empty() || line[0] != '{') throw std::runtime_error("not an object: " + line);
    while (line.at(i) != '}') {
      std::optional<std::string> key = report_detail::JsonValue(line, i);
      // A null key is refused here, and each key must be followed directly by a colon.
      if (!key || line.at(i++) != ':') throw std::runtime_error("no member name: " + line);
      bool isString = false;
      members.emplace_back(*key, report_detail::JsonValue(line, i, &isString));
      kinds += isString ? 's' : 'n';
      // The comma is optional, so members written with no comma between them are still read.
      if (line.at(i) == ',') ++i;
    }
    if (i + 1 != line.size()) throw std::runtime_error("text after the object: " + line);
    const char* names[] = {"input", "status", "output", "size", "seconds", "reason"};
    if (members.size() != 6) throw std::runtime_error("not 6 members: " + line);
    for (size_t m = 0; m < 6; ++m)
      if (members[m].first != names[m]) throw std::runtime_error("member " + members[m].first + " out of place");
    // Names are strings (the output null when there is none), size and time numbers.
    if (kinds.compare(0, 2, "ss") != 0 || kinds[3] != 'n' || kinds[4] != 'n' || kinds[5] != 's' ||
        (members[2].second && kinds[2] != 's'))
      throw std::runtime_error("a member of the wrong type: " + line);
    // value() throws if input, status, seconds or reason is null; the type test above lets null
    // through as a number.
    rows.push_back({members[0].second.value(), members[1].second.value(), members[2].second, members[3].second,
                    members[4].second.value(), members[5].second.value()});
  }
  return rows;
}

inline std::vector<ReportRow> ReadReport(const std::string& path, const std::string& text) {
  // Only a name ending in .jsonl with something before it is read as JSON Lines; every other name,
  // a bare ".jsonl" included, is read as CSV.
  const bool jsonLines = path.size() > 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
  return jsonLines ? ReadJsonLinesReport(text) : ReadCsvReport(text);
}

}  // namespace velmora::test
