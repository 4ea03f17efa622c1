#include "ostel/support/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ostel/support/format.h"

namespace ostel::support {

namespace {

// The key of the one-entry object that marks a record written with HTML escaping.
constexpr const char* kEscapedKey = "\x01escaped-record";

bool IsEscapedRecord(const Json& v) {
  return v.is_object() && v.size() == 1 && v.begin().key() == kEscapedKey;
}

void WriteString(std::string& out, const std::string& text, bool escapeHtml, bool escapeLines) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&':
          if (escapeHtml) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
          } else {
            out += static_cast<char>(c);
          }
          break;
        default:
          if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [cp, length] = DecodeRune(text, i);
    if (cp == 0xFFFD && length == 1) {
      out += "\\ufffd";
    } else if (escapeLines && (cp == 0x2028 || cp == 0x2029)) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  out += '"';
}

struct Writer {
  std::string out;
  int indent;
  bool escapeLines;

  void NewLine(int depth) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth * indent), ' ');
  }

  void Write(const Json& v, int depth, bool escapeHtml) {
    if (IsEscapedRecord(v)) {
      Write(v.begin().value(), depth, true);
      return;
    }
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out += "null";
        break;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        out += JsonFloat(v.get<double>());
        break;
      case Json::value_t::string:
        WriteString(out, v.get_ref<const std::string&>(), escapeHtml, escapeLines);
        break;
      case Json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          break;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += ',';
          first = false;
          NewLine(depth + 1);
          Write(item, depth + 1, escapeHtml);
        }
        NewLine(depth);
        out += ']';
        break;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += ',';
          first = false;
          NewLine(depth + 1);
          WriteString(out, it.key(), escapeHtml, escapeLines);
          out += indent < 0 ? ":" : ": ";
          Write(it.value(), depth + 1, escapeHtml);
        }
        NewLine(depth);
        out += '}';
        break;
      }
      case Json::value_t::binary: {
        // Binary values do not occur in our documents; write them as a list of byte values.
        Json list = Json::array();
        for (auto b : v.get_binary()) list.push_back(static_cast<int>(b));
        Write(list, depth, escapeHtml);
        break;
      }
    }
  }
};

}  // namespace

std::string JsonFloat(double v) {
  if (!std::isfinite(v)) return "null";
  double a = std::fabs(v);
  char buffer[64];
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, r.ptr);
  if (exponent) {
    auto n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  return text;
}

std::string WriteJson(const Json& value, const JsonWriteOptions& options) {
  Writer w{{}, options.indent, options.escapeLineSeparators};
  w.Write(value, 0, options.escapeHtml);
  return std::move(w.out);
}

Json EscapedRecord(Json record) {
  Json wrapper = Json::object();
  wrapper[kEscapedKey] = std::move(record);
  return wrapper;
}

}  // namespace ostel::support
