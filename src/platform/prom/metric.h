#pragma once
// Metric: one immutable sample (descriptor, sorted label pairs, value). Thread-safe.

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "platform/prom/desc.h"

namespace hullwatch::platform::prom {

enum class ValueType { Counter, Gauge, Untyped };

class Metric {
 public:
  const Desc& GetDesc() const { return *desc_; }
  const std::shared_ptr<const Desc>& DescPtr() const { return desc_; }
  // Constant and variable labels together, sorted by name.
  const std::vector<LabelPair>& Labels() const { return labels_; }
  std::vector<LabelPair> ReleaseLabels() && { return std::move(labels_); }
  double Value() const { return value_; }
  ValueType Type() const { return type_; }

 private:
  friend tl::expected<Metric, Error> NewConstMetric(std::shared_ptr<const Desc>, ValueType, double,
                                                    std::vector<std::string>);
  Metric(std::shared_ptr<const Desc> desc, ValueType type, double value,
         std::vector<LabelPair> labels)
      : desc_(std::move(desc)), labels_(std::move(labels)), value_(value), type_(type) {}

  std::shared_ptr<const Desc> desc_;
  std::vector<LabelPair> labels_;
  double value_;
  ValueType type_;
};

// A constant sample. Refused with the descriptor's own error, with "inconsistent label
// cardinality: expected %d label values but got %d in []string{...}", or with
// "label value %q is not valid UTF-8". A null descriptor is refused too.
tl::expected<Metric, Error> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type,
                                           double value, std::vector<std::string> label_values);

}  // namespace hullwatch::platform::prom
