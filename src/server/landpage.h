#pragma once
// The landing page of "/": rendered once at set-up, then served unchanged. LandingPageHandler is
// immutable after construction and safe to call from any number of threads.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/text/error.h"

namespace hullwatch::server {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

// The data given to the page template.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page) : landingPage(std::move(page)) {}

  // "/" gets the page as "text/html; charset=UTF-8"; every other path the standard 404.
  void operator()(platform::http::ResponseWriter& w, const platform::http::Request& r) const;
  const std::string& Page() const { return landingPage; }

 private:
  std::string landingPage;
};

// The built-in style sheet, used when NewLandingPage gets an empty one.
const std::string& DefaultCSS();
// The page template text (named "landingPage").
const std::string& LandingPageTemplate();

// Renders a page template (named "landingPage") with `config`; the seam NewLandingPage uses.
tl::expected<std::string, Error> RenderLandingPage(std::string_view template_text,
                                                   const LandingPageConfig& config);

// Renders the page. A non-empty css replaces the built-in style sheet entirely. Values are
// inserted unchanged (no HTML escaping). Template errors are returned.
tl::expected<LandingPageHandler, Error> NewLandingPage(std::string css, std::string name,
                                                       std::vector<LandingPageLinks> links,
                                                       std::string version);

}  // namespace hullwatch::server
