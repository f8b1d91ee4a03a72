#pragma once
// Desc: the immutable descriptor of one metric (name, help, label names). Thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.h"

namespace hullwatch::platform::prom {

using text::Error;

struct LabelPair {
  std::string name, value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

class Desc {
 public:
  // Never fails: an invalid name or label name is kept in Err(), and every metric built from
  // this descriptor is then refused with that error.
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels,
       std::map<std::string, std::string> const_labels = {});

  const std::string& FqName() const { return fq_name_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& VariableLabels() const { return variable_labels_; }
  // Constant label pairs sorted by name; empty when the descriptor is invalid.
  const std::vector<LabelPair>& ConstLabelPairs() const { return const_label_pairs_; }
  const std::optional<Error>& Err() const { return err_; }

  // "Desc{fqName: "x", help: "y", constLabels: {a="b"}, variableLabels: {c,d}}"
  std::string String() const;

  // Identity of the series space: name plus constant label values.
  const std::string& Id() const { return id_; }
  // Help text plus every label name; descriptors of one name must agree on it.
  const std::string& DimensionKey() const { return dim_key_; }
  // For each label of a metric, in label-name order: index into the variable labels, or
  // -1 - i for the i-th constant label pair.
  const std::vector<int>& LabelOrder() const { return label_order_; }

 private:
  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  std::vector<LabelPair> const_label_pairs_;
  std::optional<Error> err_;
  std::string id_;
  std::string dim_key_;
  std::vector<int> label_order_;
};

// Whether `name` matches [a-zA-Z_:][a-zA-Z0-9_:]*.
bool IsValidMetricName(std::string_view name);
// Whether `name` matches [a-zA-Z_][a-zA-Z0-9_]* and does not start with "__".
bool IsValidLabelName(std::string_view name);

}  // namespace hullwatch::platform::prom
