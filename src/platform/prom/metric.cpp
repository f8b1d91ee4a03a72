/*
 * Builds constant samples from a descriptor and label values. It checks the descriptor's own
 * error, the count of label values and their UTF-8 before merging the variable and constant labels
 * into name order through the descriptor's LabelOrder.
 */
#include "platform/prom/metric.h"

#include "platform/text/go_format.h"

namespace hullwatch::platform::prom {
namespace {

// Go's %#v of a []string, which is how cardinality errors show the values.
std::string GoStringSlice(const std::vector<std::string>& values) {
  // An empty list prints as []string(nil); otherwise each value goes through text::Quote,
  // separated by commas, inside []string{...}.
  if (values.empty()) return "[]string(nil)";
  std::string out = "[]string{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::Quote(values[i]);
  }
  return out + "}";
}

// Label values are nearly always ASCII, which needs no decoding.
bool ValidUTF8(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::ValidUTF8(s);
  }
  return true;
}

}  // namespace

tl::expected<Metric, Error> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type,
                                           double value, std::vector<std::string> label_values) {
  if (desc == nullptr) return tl::unexpected(Error("descriptor is nil"));
  if (desc->Err()) return tl::unexpected(*desc->Err());
  const std::size_t expected = desc->VariableLabels().size();
  if (label_values.size() != expected) {
    // The message wraps the cause with %w, and the cause is also passed on so callers can match
    // the cardinality error itself; two expected values and one given reads "expected 2 label
    // values but got 1".
    const Error cause("inconsistent label cardinality");
    return tl::unexpected(
        Error(text::Sprintf("%w: expected %d label values but got %d in %s", cause, expected,
                            label_values.size(), GoStringSlice(label_values)),
              cause));
  }
  for (const auto& v : label_values) {
    if (!ValidUTF8(v)) {
      return tl::unexpected(Error(text::Sprintf("label value %q is not valid UTF-8", v)));
    }
  }
  std::vector<LabelPair> labels;
  labels.reserve(desc->LabelOrder().size());
  const auto& consts = desc->ConstLabelPairs();
  // LabelOrder is already in label-name order, so no sort is needed: index 2 takes the third
  // variable label name with the third value, and -1 takes constant pair 0.
  for (int index : desc->LabelOrder()) {
    if (index >= 0) {
      labels.push_back({desc->VariableLabels()[index], std::move(label_values[index])});
    } else {
      labels.push_back(consts[-1 - index]);
    }
  }
  return Metric(std::move(desc), type, value, std::move(labels));
}

}  // namespace hullwatch::platform::prom
