// Header fields, the standard answers and the route table.

#include <stdexcept>

#include "platform/http/http.h"
#include "platform/text/ascii.h"
#include "platform/text/url.h"

namespace hullwatch::platform::http {
namespace {

using text::EqualFold;

// Escapes the five characters that are special in HTML text and attributes, so the redirect target
// can sit inside an href.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only bytes 0x80 and above become %XX in upper-case hex; ASCII, including spaces and '%', passes
// through unchanged.
std::string HexEscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// True when `url` names a scheme or a host, so it is not resolved against the request path.
bool IsAbsoluteUrl(std::string_view url) {
  // "//host/x" counts as absolute. Otherwise the string must start with a letter, continue with
  // letters, digits, '+', '-' or '.', and then reach a ':'. So "http:x" is absolute, while "a/b:c"
  // and ":x" are not.
  if (url.substr(0, 2) == "//") return true;
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' && i > 0;
  }
  return false;
}

}  // namespace

// Replaces the value of the first case-insensitive match, keeping its spelling and position, and
// then drops every later field with the same name. With no match, the field is appended.
void Headers::Set(std::string name, std::string value) {
  for (auto& field : fields_) {
    if (EqualFold(field.first, name)) {
      field.second = std::move(value);
      std::erase_if(fields_, [&, first = &field](const auto& f) {
        return &f != first && EqualFold(f.first, first->first);
      });
      return;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

// Reuses the spelling of an existing field with the same name, so "content-type" added after
// "Content-Type" is stored as "Content-Type". Duplicates are kept in order.
void Headers::Add(std::string name, std::string value) {
  for (const auto& field : fields_) {
    if (EqualFold(field.first, name)) {
      name = field.first;
      break;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

// Returns the first match only. An absent field and an empty value both give an empty view, so
// only Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (EqualFold(field.first, name)) return field.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (EqualFold(field.first, name)) return true;
  }
  return false;
}

// Collects every value for the name in insertion order, across all spellings.
std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& field : fields_) {
    if (EqualFold(field.first, name)) out.push_back(field.second);
  }
  return out;
}


// Headers are changed before WriteHeader because the Exchange in this code copies them at that
// call.
void WriteError(ResponseWriter& w, std::string_view text, int code) {
  Headers& h = w.Header();
  // Headers meant for the body that is not sent would mislead the client.
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  // The text gets a trailing newline, so NotFound sends "404 page not found\n".
  body += '\n';
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, const Request&) { WriteError(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, const Request& r, std::string_view url_in, int code) {
  std::string url(url_in);
  // A relative target is joined to the directory of the request path. With path "/a/b" and url
  // "c", old.rfind('/') is 2 and the result is "/a/c".
  if (!IsAbsoluteUrl(url)) {
    if (url.empty() || url[0] != '/') {
      std::string_view old = r.path.empty() ? "/" : std::string_view(r.path);
      url = std::string(old.substr(0, old.rfind('/') + 1)) + url;
    }
    // The query is split off so that cleaning cannot change it, and it is added back unchanged
    // afterwards.
    std::string query;
    if (auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    // A trailing slash on the input is put back after cleaning whenever the cleaned result lacks
    // one.
    bool trailing = !url.empty() && url.back() == '/';
    url = text::CleanPath(url);
    if (trailing && url.back() != '/') url += '/';
    url += query;
  }
  Headers& h = w.Header();
  // A Content-Type set by the handler suppresses both the default type and the HTML body.
  bool had_type = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonAscii(url));
  if (!had_type && (r.method == "GET" || r.method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  // Only GET gets the small HTML link body; HEAD gets the content type but no body.
  if (!had_type && r.method == "GET") {
    (void)w.Write("<a href=\"" + HtmlEscape(url) + "\">" + std::string(StatusText(code)) +
                  "</a>.\n\n");
  }
}

// Roots the path before text::CleanPath and then restores a trailing slash the input had, unless
// the result is just "/". An empty path gives "/".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = text::CleanPath(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

// Patterns must start with '/' and be unique by exact text. A violation throws when the route is
// registered, not when a request arrives.
void ServeMux::Handle(std::string pattern, Handler handler, RouteOptions options) {
  if (pattern.empty() || pattern[0] != '/') {
    throw std::invalid_argument("http: invalid pattern " + pattern);
  }
  if (!handler) throw std::invalid_argument("http: nil handler");
  for (const auto& e : entries_) {
    if (e.pattern == pattern) {
      throw std::invalid_argument("http: multiple registrations for " + pattern);
    }
  }
  entries_.push_back(Entry{std::move(pattern), std::move(handler), options});
}

// An exact match wins at once. Otherwise the longest pattern ending in '/' that prefixes the path
// is chosen: with "/" and "/api/" registered, "/api/x" goes to "/api/" and "/x" goes to "/".
const ServeMux::Entry* ServeMux::find(std::string_view path) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    if (e.pattern == path) return &e;
    if (e.pattern.back() == '/' && path.starts_with(e.pattern) &&
        (best == nullptr || e.pattern.size() > best->pattern.size())) {
      best = &e;
    }
  }
  return best;
}

// True when "/dir" has no exact entry but "/dir/" is registered, so the client is sent on to the
// subtree with its slash.
bool ServeMux::shouldRedirect(std::string_view path) const {
  if (path.empty()) return false;
  bool exact = false, with_slash = false;
  for (const auto& e : entries_) {
    if (e.pattern == path) exact = true;
    if (e.pattern.size() == path.size() + 1 && e.pattern.starts_with(path) &&
        e.pattern.back() == '/') {
      with_slash = true;
    }
  }
  return !exact && with_slash && path.back() != '/';
}

ServeMux::Route ServeMux::Match(const Request& r) const {
  Route route;
  // Builds a route that only redirects, escaping the path and carrying the original query over.
  auto to = [&](const std::string& path) {
    route.redirect = EscapePath(path);
    if (!r.raw_query.empty()) route.redirect += "?" + r.raw_query;
    return route;
  };
  // CONNECT targets are authorities, not paths: they are never cleaned.
  std::string path = r.method == "CONNECT" ? r.path : CleanPath(r.path);
  // The slash redirect is checked before the clean-path redirect, so "/dir" goes straight to
  // "/dir/" in one hop.
  if (shouldRedirect(path)) return to(path + "/");
  // Any path that cleaning changed, such as "/a/../b", is redirected to its clean form instead of
  // being served.
  if (path != r.path) return to(path);
  if (const Entry* e = find(path)) {
    route.handler = &e->handler;
    route.options = e->options;
    route.pattern = e->pattern;
  }
  return route;
}

void ServeMux::ServeHTTP(ResponseWriter& w, const Request& r) const {
  Route route = Match(r);
  if (route.handler != nullptr) {
    (*route.handler)(w, r);
  } else if (!route.redirect.empty()) {
    // Redirects produced by Match always use status 301.
    Redirect(w, r, route.redirect, 301);
  } else {
    NotFound(w, r);
  }
}

}  // namespace hullwatch::platform::http
