#pragma once
// TextTemplate: a small plain text-template engine for the landing page. It knows {{.Field}},
// {{range .List}}...{{end}}, comments {{/* */}} and the trim markers {{- and -}}; values are
// inserted unchanged, with no escaping. A parsed template is immutable and thread-safe.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/text/error.h"

namespace hullwatch::server {

// A record handed to a template: named text fields and named lists of records.
struct TemplateData {
  std::string type_name;  // shown in errors, e.g. "server.LandingPageConfig"
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<TemplateData>> lists;
};

class TextTemplate {
 public:
  struct Node;

  // Parse errors read like `template: landingPage:3: unexpected EOF`.
  static tl::expected<TextTemplate, Error> Parse(std::string name, std::string_view text);

  // Appends the output to `out`. On an error the output so far stays in `out`.
  tl::expected<void, Error> Execute(std::string& out, const TemplateData& data) const;

  const std::string& Name() const { return name_; }

 private:
  TextTemplate(std::string name, std::shared_ptr<const std::vector<Node>> nodes)
      : name_(std::move(name)), nodes_(std::move(nodes)) {}

  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace hullwatch::server
