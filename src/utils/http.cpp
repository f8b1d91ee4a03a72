#include "utils/http.h"

#include <string>

#include "platform/text/go_format.h"
#include "platform/text/url.h"

namespace hullwatch::utils {

namespace text = platform::text;

tl::expected<void, Error> ValidateURI(std::string_view uri) {
  auto scheme = text::RequestURIScheme(uri);
  if (!scheme) {
    // The text is logged, so a password in it is masked.
    Error cause("parse " + text::Quote(text::Redacted(uri)) + ": " + scheme.error());
    return tl::unexpected(Error(text::Sprintf("invalid URI format: %w", cause), cause));
  }
  if (*scheme == "http" || *scheme == "https") return {};
  return tl::unexpected(Error(text::Sprintf("unsupported scheme: %s", *scheme)));
}

}  // namespace hullwatch::utils
