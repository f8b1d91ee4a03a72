/*
 * Validates and prepares a metric descriptor. The constructor checks the metric name, the constant
 * label names and values, and the variable label names. On the first failure it stores an error in
 * err_ and returns, leaving the identity fields empty. A valid descriptor gets id_ (the name plus
 * the constant values), dim_key_ (the help text plus the sorted label names), and label_order_,
 * which lists constant and variable labels together in name order.
 */
#include "platform/prom/desc.h"

#include <algorithm>
#include <set>

#include "platform/text/ascii.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::prom {
namespace {

using text::Quote;
using text::Sprintf;

// Separates the parts of identity keys; never part of valid UTF-8.
constexpr char kSep = '\xff';

// Letters and "_" may start a name.
bool IsAlpha(char c) { return text::IsAlpha(c) || c == '_'; }
using text::IsDigit;

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // The first character must be a letter, '_' or ':', and digits are allowed only after it:
    // "a1:b" passes, "1a" fails.
    if (!(IsAlpha(c) || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  // Names starting with "__" are rejected, and unlike metric names, label names may not contain
  // ':'.
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!(IsAlpha(c) || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels,
           std::map<std::string, std::string> const_labels)
    : fq_name_(std::move(fq_name)),
      help_(std::move(help)),
      variable_labels_(std::move(variable_labels)) {
  if (!IsValidMetricName(fq_name_)) {
    err_ = Error(Sprintf("%q is not a valid metric name", fq_name_));
    return;
  }
  // The map iterates in name order, which is the order constant pairs keep.
  for (const auto& [name, value] : const_labels) {
    if (!IsValidLabelName(name)) {
      err_ = Error(Sprintf("%q is not a valid label name for metric %q", name, fq_name_));
      return;
    }
  }
  for (const auto& [name, value] : const_labels) {
    if (!text::ValidUTF8(value)) {
      err_ = Error(Sprintf("label value %q is not valid UTF-8", value));
      return;
    }
  }
  std::set<std::string> names;
  for (const auto& [name, value] : const_labels) names.insert(name);
  for (const auto& name : variable_labels_) {
    if (!IsValidLabelName(name)) {
      err_ = Error(Sprintf("%q is not a valid label name for metric %q", name, fq_name_));
      return;
    }
    names.insert(name);
  }
  // Constant names are already unique as map keys, so any repeat shrinks the set. Constant {job}
  // with variables {job, instance} gives a set of 2 against 3 names, which is an error.
  if (names.size() != const_labels.size() + variable_labels_.size()) {
    err_ = Error(
        Sprintf("duplicate label names in constant and variable labels for metric %q", fq_name_));
    return;
  }

  // The name, then each constant value in name order, each preceded by kSep.
  id_ = fq_name_;
  std::vector<std::string> dims;
  for (const auto& [name, value] : const_labels) {
    const_label_pairs_.push_back({name, value});
    id_ += kSep;
    id_ += value;
    dims.push_back(name);
  }
  // Variable names are marked so that moving a label between constant and variable changes
  // the dimensions.
  for (const auto& name : variable_labels_) dims.push_back("$" + name);
  std::sort(dims.begin(), dims.end());
  // The key starts with the help text, so two descriptors with the same labels but different help
  // get different keys.
  dim_key_ = help_;
  for (const auto& d : dims) {
    dim_key_ += kSep;
    dim_key_ += d;
  }

  std::vector<std::pair<std::string_view, int>> order;
  for (std::size_t i = 0; i < const_label_pairs_.size(); ++i) {
    // Constants get -1, -2, … and variables 0, 1, …. With constant {zone} and variables {app, id},
    // sorting by name gives app, id, zone, so label_order_ is {0, 1, -1}. Names are unique by now,
    // so the index never decides the order.
    order.emplace_back(const_label_pairs_[i].name, -1 - static_cast<int>(i));
  }
  for (std::size_t i = 0; i < variable_labels_.size(); ++i) {
    order.emplace_back(variable_labels_[i], static_cast<int>(i));
  }
  std::sort(order.begin(), order.end());
  for (const auto& [name, index] : order) label_order_.push_back(index);
}

std::string Desc::String() const {
  std::vector<std::string> pairs;
  // Constant pairs print as name="value", variable labels as bare names, each list joined with
  // commas.
  for (const auto& lp : const_label_pairs_) pairs.push_back(lp.name + "=" + Quote(lp.value));
  return Sprintf("Desc{fqName: %q, help: %q, constLabels: {%s}, variableLabels: {%s}}", fq_name_,
                 help_, Join(pairs, ","), Join(variable_labels_, ","));
}

}  // namespace hullwatch::platform::prom
