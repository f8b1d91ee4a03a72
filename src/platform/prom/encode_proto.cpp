/*
 * Turns gathered metric families into the three protobuf exposition forms. The length-delimited
 * form fills one generated io.prometheus.client.MetricFamily message per family and writes its
 * size as a varint before its bytes. The two text forms skip the generated message and write by
 * hand through TextWriter, which tracks the nesting depth and whether a value was just written in
 * order to choose separators. WriteFamily and WriteSample lay out the name, help and type, then
 * one metric block per sample holding its label blocks and a value block. Families with no samples
 * are left out of every form.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <bit>
#include <cmath>
#include <cstdio>

#include "metrics.pb.h"
#include "platform/prom/encode.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::prom {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(ValueType type) {
  switch (type) {
    case ValueType::Counter:
      return pb::COUNTER;
    case ValueType::Gauge:
      return pb::GAUGE;
    case ValueType::Untyped:
      break;
  }
  return pb::UNTYPED;
}

// The upper-case enum name, written unquoted as the text forms' type field; TypeName gives the
// lower-case word that names the value block.
const char* ProtoTypeName(ValueType type) {
  switch (type) {
    case ValueType::Counter:
      return "COUNTER";
    case ValueType::Gauge:
      return "GAUGE";
    case ValueType::Untyped:
      break;
  }
  return "UNTYPED";
}

// Labels are copied in the sample's own order, and the family's type picks which of the counter,
// gauge or untyped submessages holds the value.
void FillFamily(const MetricFamily& family, pb::MetricFamily& out) {
  out.set_name(family.name);
  out.set_help(family.help);
  out.set_type(ProtoType(family.type));
  for (const auto& sample : family.samples) {
    pb::Metric* m = out.add_metric();
    for (const auto& lp : sample.labels) {
      pb::LabelPair* p = m->add_label();
      p->set_name(lp.name);
      p->set_value(lp.value);
    }
    switch (family.type) {
      case ValueType::Counter:
        m->mutable_counter()->set_value(sample.value);
        break;
      case ValueType::Gauge:
        m->mutable_gauge()->set_value(sample.value);
        break;
      case ValueType::Untyped:
        m->mutable_untyped()->set_value(sample.value);
        break;
    }
  }
}

// Protobuf text strings: printable UTF-8 kept, C0 controls, DEL and bytes of invalid UTF-8 as
// \x escapes, C1 controls as \u escapes.
void AppendProtoString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up start a multi-byte rune. When DecodeRune gives a negative rune, only this
    // first byte falls through to the switch and becomes a \x escape, and decoding resumes at the
    // next byte.
    if (c >= 0x80) {
      auto [r, n] = text::DecodeRune(s, i);
      if (r >= 0) {
        if (r <= 0x9F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(s.substr(i, static_cast<std::size_t>(n)));
        }
        i += static_cast<std::size_t>(n);
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        // Covers the remaining bytes below 0x20 and 0x7f itself; bytes from 0x80 reach this branch
        // only as parts of invalid UTF-8.
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendProtoFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
  } else if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
  } else {
    out += text::FormatFloat(v);
  }
}

// Writes protobuf text: single-line separates fields by one space, multi-line puts each field
// on its own line indented by two spaces per level.
class TextWriter {
 public:
  TextWriter(std::string& out, bool multiline) : out_(out), multiline_(multiline) {}

  // Every field starts with Separate, so the separator depends on what was written before it
  // rather than on the caller.
  void Field(std::string_view name) {
    Separate();
    out_ += name;
    out_ += multiline_ ? ": " : ":";
  }
  void String(std::string_view name, std::string_view value) {
    Field(name);
    AppendProtoString(out_, value);
    after_value_ = true;
  }
  void Raw(std::string_view name, std::string_view value) {
    Field(name);
    out_ += value;
    after_value_ = true;
  }
  void Float(std::string_view name, double value) {
    Field(name);
    AppendProtoFloat(out_, value);
    after_value_ = true;
  }
  // after_value_ is cleared so that, in single-line output, the first field inside the braces gets
  // no leading space, as in label:{name:"a".
  void Open(std::string_view name) {
    Field(name);
    out_ += '{';
    ++depth_;
    after_value_ = false;
  }
  // depth_ is lowered first, so in multi-line output the closing brace sits on its own line at the
  // outer indent.
  void Close() {
    --depth_;
    if (multiline_) NewLine();
    out_ += '}';
    after_value_ = true;
  }

 private:
  // Multi-line output breaks before any field that follows a value and before every nested field,
  // so the first top-level field starts without a newline; single-line output puts one space after
  // a value only.
  void Separate() {
    if (multiline_) {
      if (after_value_ || depth_ > 0) NewLine();
    } else if (after_value_) {
      out_ += ' ';
    }
  }
  // No second line break is added when out_ is empty or already ends in one; only the indent is
  // written.
  void NewLine() {
    if (out_.empty() || out_.back() == '\n') {
      out_.append(2 * depth_, ' ');
      return;
    }
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  const bool multiline_;
  // The count of open braces; each level indents by two spaces in multi-line output.
  int depth_ = 0;
  // Set after a value or closing brace and cleared after an opening brace; it decides the
  // separator before the next field.
  bool after_value_ = false;
};

// Writes the body of one metric block: one label block per pair, then a block named by the
// lower-case type, such as gauge:{value:1}.
void WriteSample(TextWriter& w, const Sample& sample, ValueType type) {
  for (const auto& lp : sample.labels) {
    w.Open("label");
    w.String("name", lp.name);
    w.String("value", lp.value);
    w.Close();
  }
  w.Open(TypeName(type));
  w.Float("value", sample.value);
  w.Close();
}

// Multi-line output gets a newline after the last closing brace; the caller adds one more, which
// leaves a blank line after each family.
void WriteFamily(std::string& out, const MetricFamily& family, bool multiline) {
  TextWriter w(out, multiline);
  w.String("name", family.name);
  w.String("help", family.help);
  w.Raw("type", ProtoTypeName(family.type));
  for (const auto& sample : family.samples) {
    w.Open("metric");
    WriteSample(w, sample, family.type);
    w.Close();
  }
  if (multiline) out += '\n';
}

}  // namespace

// Ending the inner scope destroys the coded and string streams, which commits their buffered bytes
// to out before it is returned.
std::string EncodeProtoDelimited(const std::vector<MetricFamily>& families) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    pb::MetricFamily message;
    for (const auto& family : families) {
      if (family.samples.empty()) continue;
      // One message is reused across families, so it is cleared before each fill.
      message.Clear();
      FillFamily(family, message);
      // ByteSizeLong also caches the sizes that SerializeWithCachedSizes depends on, so it must
      // run before serializing each message.
      coded.WriteVarint32(static_cast<uint32_t>(message.ByteSizeLong()));
      message.SerializeWithCachedSizes(&coded);
    }
  }
  return out;
}

std::string EncodeProtoText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const auto& family : families) {
    if (family.samples.empty()) continue;
    WriteFamily(out, family, true);
    out += '\n';
  }
  return out;
}

std::string EncodeProtoCompactText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const auto& family : families) {
    if (family.samples.empty()) continue;
    WriteFamily(out, family, false);
    out += '\n';
  }
  return out;
}

// Gathering errors quote a sample in this form, without the family's name, help or type fields.
std::string SampleCompactText(const Sample& sample, ValueType type) {
  std::string out;
  TextWriter w(out, false);
  WriteSample(w, sample, type);
  return out;
}

}  // namespace hullwatch::platform::prom
