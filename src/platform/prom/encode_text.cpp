/*
 * Writes gathered families in the text exposition format, and Encode dispatches to the encoder
 * that matches a Format. Each family that has samples gets a HELP line with escaped help and a
 * TYPE line, then one line per sample, with its labels in braces when it has any. The output is
 * reserved once from an estimate before writing begins.
 */
#include <cmath>

#include "platform/prom/encode.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::prom {

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::Counter:
      return "counter";
    case ValueType::Gauge:
      return "gauge";
    case ValueType::Untyped:
      break;
  }
  return "untyped";
}

namespace {

// Help escapes backslash and line feed; label values also the double quote. Runs without
// special characters are copied whole.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  // A line feed is written as backslash n, and in label values a double quote becomes backslash
  // quote; help keeps its quotes unchanged.
  const std::string_view special = quote ? std::string_view("\\\n\"") : std::string_view("\\\n");
  while (!s.empty()) {
    std::size_t i = s.find_first_of(special);
    if (i == std::string_view::npos) {
      out.append(s);
      return;
    }
    out.append(s.substr(0, i));
    // Only the characters in special reach here, so a character that is neither a backslash nor a
    // line feed is the double quote.
    out += s[i] == '\\' ? "\\\\" : s[i] == '\n' ? "\\n" : "\\\"";
    s.remove_prefix(i + 1);
  }
}

// A little more than the unescaped size, so the body grows at most once or twice.
std::size_t EstimateSize(const std::vector<MetricFamily>& families) {
  std::size_t n = 0;
  for (const auto& f : families) {
    // Per family the estimate counts the name twice (for HELP and TYPE), the help, and fixed
    // overhead. Each sample adds the name again plus room for the value, and each label its name
    // and value plus four characters for =, the quotes and the comma. The final sixteenth leaves
    // room for escapes.
    n += 2 * f.name.size() + f.help.size() + 32;
    for (const auto& s : f.samples) {
      n += f.name.size() + 16;
      for (const auto& lp : s.labels) n += lp.name.size() + lp.value.size() + 4;
    }
  }
  return n + n / 16;
}

void AppendValue(std::string& out, double v) {
  // The common values skip the float formatter; zero of either sign is written "0".
  if (v == 1) {
    out += '1';
  } else if (v == 0) {
    out += '0';
  } else if (v == -1) {
    out += "-1";
  } else {
    out += text::FormatFloat(v);
  }
}

}  // namespace

std::string EncodeText(const std::vector<MetricFamily>& families) {
  std::string out;
  out.reserve(EstimateSize(families));
  for (const auto& family : families) {
    // Families with no samples are skipped, as in the protobuf encoders.
    if (family.samples.empty()) continue;
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TypeName(family.type);
    out += '\n';
    for (const auto& sample : family.samples) {
      out += family.name;
      if (!sample.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          if (i > 0) out += ',';
          out += sample.labels[i].name;
          out += "=\"";
          AppendEscaped(out, sample.labels[i].value, true);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      AppendValue(out, sample.value);
      out += '\n';
    }
  }
  return out;
}

std::string Encode(const std::vector<MetricFamily>& families, Format format) {
  switch (format) {
    case Format::ProtoDelimited:
      return EncodeProtoDelimited(families);
    case Format::ProtoText:
      return EncodeProtoText(families);
    case Format::ProtoCompactText:
      return EncodeProtoCompactText(families);
    case Format::Text:
      break;
  }
  // Format::Text, and any value outside the enum, fall through to the text encoder.
  return EncodeText(families);
}

}  // namespace hullwatch::platform::prom
