/*
 * Keeps registered collectors with the descriptor identities they declared, and gathers their
 * samples into sorted families. Register asks a collector for its descriptors and rejects invalid,
 * duplicate or conflicting ones; a collector that declares none is recorded unchecked. Gather
 * copies the collector list and the identities under the lock, then runs each collector into one
 * shared Gathering through a CollectorSink. Finish sorts each family's samples and folds all
 * recorded errors into a single error.
 */
#include "platform/prom/registry.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "platform/prom/encode.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::prom {
namespace {

using text::Sprintf;

// The byte 0xFF cannot occur in valid UTF-8, which keeps the boundaries between name, label names
// and values in the seen-key unambiguous for valid labels.
constexpr char kSep = '\xff';

const char* ShouldBe(ValueType type) {
  switch (type) {
    case ValueType::Counter:
      return "should be a Counter";
    case ValueType::Gauge:
      return "should be a Gauge";
    case ValueType::Untyped:
      break;
  }
  return "should be Untyped";
}

// Orders samples by label values, label by label; a differing label count decides first so
// that inconsistent families still sort reproducibly.
bool SampleLess(const Sample& a, const Sample& b) {
  // A sample with one label sorts before any sample with two, whatever the values are.
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].value != b.labels[i].value) return a.labels[i].value < b.labels[i].value;
  }
  return false;
}

// The state of one gathering, shared by the sinks of all its collectors.
class Gathering {
 public:
  Gathering(const std::set<std::string>& desc_ids, std::stop_token done)
      : desc_ids_(desc_ids), done_(std::move(done)) {}

  std::stop_token Done() const { return done_; }

  // One mutex guards all the bookkeeping, so collectors may send from several threads at once.
  void Process(Metric metric, bool checked) {
    std::lock_guard lock(mu_);
    if (auto err = Add(std::move(metric), checked)) errors_.push_back(std::move(*err));
  }

  void AddError(Error err) {
    std::lock_guard lock(mu_);
    errors_.push_back(std::move(err));
  }

  Registry::GatherResult Finish() {
    std::lock_guard lock(mu_);
    Registry::GatherResult result;
    // families_ is keyed by name, so families come out in name order; stable_sort keeps the send
    // order of samples that compare equal.
    for (auto& [name, family] : families_) {
      if (family.samples.empty()) continue;
      std::stable_sort(family.samples.begin(), family.samples.end(), SampleLess);
      result.families.push_back(std::move(family));
    }
    // A single error is passed on unchanged; several are joined under "2 error(s) occurred:" with
    // one "* " line each.
    if (errors_.size() == 1) {
      result.error = std::move(errors_.front());
    } else if (errors_.size() > 1) {
      std::string text = Sprintf("%d error(s) occurred:", errors_.size());
      for (const auto& e : errors_) text += "\n* " + e.Text();
      result.error = Error(std::move(text));
    }
    return result;
  }

 private:
  std::optional<Error> Add(Metric metric, bool checked) {
    const Desc& desc = metric.GetDesc();
    const ValueType type = metric.Type();
    const double value = metric.Value();
    // Only the labels are moved out; metric keeps its descriptor alive until the call ends, so
    // desc stays usable.
    Sample sample{std::move(metric).ReleaseLabels(), value};
    auto it = families_.find(desc.FqName());
    // The first sample under a name fixes the family's help and type, and later samples must match
    // both.
    if (it != families_.end()) {
      const MetricFamily& family = it->second;
      if (family.help != desc.Help()) {
        return Error(Sprintf("collected metric %s %s has help %q but should have %q", desc.FqName(),
                             SampleCompactText(sample, type), desc.Help(), family.help));
      }
      if (family.type != type) {
        return Error(Sprintf("collected metric %s %s %s", desc.FqName(),
                             SampleCompactText(sample, type), ShouldBe(family.type)));
      }
    } else {
      it = families_.emplace(desc.FqName(), MetricFamily{desc.FqName(), desc.Help(), type, {}})
               .first;
    }
    // The key joins the name with each label name and value, so a second sample with the same name
    // and labels is rejected, even when it comes from another collector.
    std::string key = desc.FqName();
    for (const auto& lp : sample.labels) {
      key += kSep;
      key += lp.name;
      key += kSep;
      key += lp.value;
    }
    if (!seen_.insert(std::move(key)).second) {
      return Error(
          Sprintf("collected metric %q { %s} was collected before with the same name and label "
                  "values",
                  desc.FqName(), SampleCompactText(sample, type)));
    }
    // Only collectors that declared descriptors are checked. By this point the key is already in
    // seen_, and a family created here for a rejected sample stays empty and is skipped by Finish.
    if (checked && !desc_ids_.contains(desc.Id())) {
      return Error(Sprintf("collected metric %s %s with unregistered descriptor %s", desc.FqName(),
                           SampleCompactText(sample, type), desc.String()));
    }
    it->second.samples.push_back(std::move(sample));
    return std::nullopt;
  }

  // Refers to the copy held by Gather, which outlives this Gathering.
  const std::set<std::string>& desc_ids_;
  const std::stop_token done_;
  std::mutex mu_;
  std::map<std::string, MetricFamily> families_;
  std::unordered_set<std::string> seen_;
  std::vector<Error> errors_;
};

class CollectorSink : public Sink {
 public:
  CollectorSink(Gathering& gathering, bool checked) : gathering_(gathering), checked_(checked) {}
  void Send(Metric metric) override { gathering_.Process(std::move(metric), checked_); }
  std::stop_token Done() const override { return gathering_.Done(); }

 private:
  Gathering& gathering_;
  const bool checked_;
};

}  // namespace

tl::expected<void, Error> Registry::Register(Collector& collector) {
  std::vector<std::shared_ptr<const Desc>> descs;
  // Null descriptors are dropped, and Describe runs before the registry lock is taken.
  collector.Describe([&](std::shared_ptr<const Desc> d) {
    if (d != nullptr) descs.push_back(std::move(d));
  });

  std::lock_guard lock(mu_);
  // A collector that describes nothing is kept unchecked and never refused, even when registered
  // twice.
  if (descs.empty()) {
    collectors_.push_back({&collector, false});
    return {};
  }
  std::set<std::string> new_ids;
  std::map<std::string, std::string> new_dims;
  // A clash with an existing identity is held back rather than returned at once, so repeating an
  // earlier registration is reported as a duplicate collector instead.
  std::optional<Error> duplicate;
  for (const auto& desc : descs) {
    if (desc->Err()) {
      return tl::unexpected(Error(
          Sprintf("descriptor %s is invalid: %w", desc->String(), *desc->Err()), *desc->Err()));
    }
    if (desc_ids_.contains(desc->Id()) && !duplicate) {
      duplicate = Error(Sprintf(
          "descriptor %s already exists with the same fully-qualified name and const label values",
          desc->String()));
    }
    new_ids.insert(desc->Id());
    // Names already registered must keep their DimensionKey; names new to this call must agree
    // among this call's own descriptors.
    if (auto it = dim_keys_.find(desc->FqName()); it != dim_keys_.end()) {
      if (it->second != desc->DimensionKey()) {
        return tl::unexpected(Error(
            Sprintf("a previously registered descriptor with the same fully-qualified name as %s "
                    "has different label names or a different help string",
                    desc->String())));
      }
    } else if (auto [nit, added] = new_dims.emplace(desc->FqName(), desc->DimensionKey());
               !added && nit->second != desc->DimensionKey()) {
      return tl::unexpected(
          Error(Sprintf("descriptors reported by collector have inconsistent label names or help "
                        "strings for the same fully-qualified name, offending descriptor: %s",
                        desc->String())));
    }
  }
  // The collector's identity is its ordered set of descriptor ids, each ended by a NUL, so two
  // collectors declaring the same descriptors count as the same collector.
  std::string collector_id;
  for (const auto& id : new_ids) {
    collector_id += id;
    collector_id += '\0';
  }
  if (collector_ids_.contains(collector_id)) {
    return tl::unexpected(Error("duplicate metrics collector registration attempted"));
  }
  if (duplicate) return tl::unexpected(*duplicate);

  // Nothing is stored until every check has passed, so a refused registration leaves the registry
  // unchanged.
  collector_ids_.insert(std::move(collector_id));
  desc_ids_.insert(new_ids.begin(), new_ids.end());
  dim_keys_.merge(new_dims);
  collectors_.push_back({&collector, true});
  return {};
}

Registry::GatherResult Registry::Gather(std::stop_token done) {
  std::vector<Entry> collectors;
  std::set<std::string> desc_ids;
  {
    std::lock_guard lock(mu_);
    // Collectors run without the registry lock, so a slow collector does not block Register, and
    // collectors registered meanwhile are left out of this gathering.
    collectors = collectors_;
    desc_ids = desc_ids_;
  }
  Gathering gathering(desc_ids, done);
  for (const Entry& entry : collectors) {
    // A stop request skips the remaining collectors, but the partial result is still finished and
    // returned.
    if (done.stop_requested()) break;
    CollectorSink sink(gathering, entry.checked);
    // A throwing collector must not take the process down; its failure becomes the scrape's.
    try {
      entry.collector->Collect(sink);
    } catch (const std::exception& e) {
      gathering.AddError(Error(e.what()));
    } catch (...) {
      gathering.AddError(Error("collector failed with an unknown exception"));
    }
  }
  return gathering.Finish();
}

}  // namespace hullwatch::platform::prom
