#pragma once
// Exposition encoders: free functions over gathered families. Pure and thread-safe.

#include <string>
#include <vector>

#include "platform/prom/family.h"

namespace hullwatch::platform::prom {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };

// The lower-case name of a metric type: "counter", "gauge" or "untyped" (the TYPE line's word and
// the protobuf text form's value field).
const char* TypeName(ValueType type);

// The text format 0.0.4: HELP and TYPE lines, then one line per sample, no timestamps.
std::string EncodeText(const std::vector<MetricFamily>& families);
// Length-delimited io.prometheus.client.MetricFamily messages.
std::string EncodeProtoDelimited(const std::vector<MetricFamily>& families);
// One protobuf text message per family, multi-line and followed by a blank line.
std::string EncodeProtoText(const std::vector<MetricFamily>& families);
// One protobuf text message per family on a single line.
std::string EncodeProtoCompactText(const std::vector<MetricFamily>& families);

std::string Encode(const std::vector<MetricFamily>& families, Format format);

// The single-line protobuf text form of one sample ("label:{name:"a" value:"b"} gauge:{value:1}"),
// as gathering errors quote it.
std::string SampleCompactText(const Sample& sample, ValueType type);

}  // namespace hullwatch::platform::prom
