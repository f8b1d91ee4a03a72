/*
 * Renders the landing page once, when the handler is built. NewLandingPage fills a
 * LandingPageConfig, substitutes the built-in CSS when none is given, converts it to TemplateData
 * and runs it through TextTemplate. Parse and execute errors come back from NewLandingPage. After
 * that, the handler only serves the stored page at "/".
 */
#include "server/landpage.h"

#include <utility>

#include "server/text_template.h"

namespace hullwatch::server {

namespace {

// Default stylesheet, placed inside the page's style element by the template's {{.CSS}} action. A
// caller-supplied stylesheet replaces it entirely rather than adding to it.
constexpr std::string_view kCSS = R"css(
body {
	margin: 0;
	padding: 0;
	min-height: 100vh;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	text-align: center;
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #ffffff;
	/* Twice as large as the page: one half is the gradient, the other its reverse. */
	background: linear-gradient(45deg, #6e7dff, #00b5e2, #6e7dff);
	background-size: 200% 200%;
	animation: gradientShift 8s ease-in-out infinite alternate;
}

@keyframes gradientShift {
	0% { background-position: 0% 50%; }
	100% { background-position: 100% 50%; }
}

h1 {
	font-size: 4.5em;
	font-weight: bold;
	color: #ffffff;
	margin: 0 0 30px 0;
	text-shadow: 0 4px 12px rgba(0, 0, 0, 0.35);
	animation: bounce 3s ease-in-out infinite;
}

@keyframes bounce {
	0%, 100% { transform: translateY(0); }
	50% { transform: translateY(-10px); }
}

h2 {
	font-size: 2.2em;
	font-weight: bold;
	color: #ffffff;
	margin: 20px 0;
	text-shadow: 0 2px 6px rgba(0, 0, 0, 0.25);
}

ul {
	list-style: none;
	padding: 0;
	margin: 0;
	width: 100%;
	display: flex;
	flex-direction: column;
	align-items: center;
}

li {
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	padding: 25px;
	margin: 15px 0;
	width: 80%;
	max-width: 600px;
	box-sizing: border-box;
	font-size: 1.6em;
	-webkit-backdrop-filter: blur(10px);
	backdrop-filter: blur(10px);
	/* Floating moves `translate`, so the hover lift on `transform` adds to it. */
	animation: float 5s ease-in-out infinite alternate;
	transition: transform 0.4s ease, box-shadow 0.4s ease;
}

li:nth-child(even) {
	animation-delay: -2.5s;
}

li:hover {
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 15px 40px rgba(0, 0, 0, 0.3);
}

@keyframes float {
	0% { translate: 0 0; }
	100% { translate: 0 -10px; }
}

a {
	display: inline-block;
	color: #ffffff;
	font-weight: bold;
	font-size: 1.5em;
	text-decoration: none;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 12px;
	padding: 12px 25px;
	animation: pulse 3s ease-in-out infinite;
	transition: background 0.3s ease, transform 0.3s ease;
}

a:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
	animation: none;
}

/* Pulsing moves `scale`, so it never fights the hover `transform`. */
@keyframes pulse {
	0%, 100% { scale: 1; }
	50% { scale: 1.05; }
}

p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin: 20px auto;
}

p.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

button {
	font-family: inherit;
	font-size: 1.2em;
	font-weight: bold;
	color: #ffffff;
	background: rgba(255, 255, 255, 0.15);
	border: 2px solid rgba(255, 255, 255, 0.4);
	border-radius: 12px;
	padding: 12px 25px;
	cursor: pointer;
	transition: background 0.3s ease, transform 0.3s ease;
}

button:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
}

@media (max-width: 768px) {
	h1 {
		font-size: 3.5em;
	}
	li {
		width: 90%;
		font-size: 1.4em;
	}
}
)css";

// Go-style template syntax: "{{-" trims the whitespace before each action inside the list. Within
// range the dot is one link, so .Address and .Text refer to that link's fields.
constexpr std::string_view kTemplate = R"html(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{{.Name}}</title>
	<style>{{.CSS}}</style>
</head>
<body>
	<h1>{{.Name}}</h1>
	<ul>
	{{- range .Links}}
		<li><a href="{{.Address}}">{{.Text}}</a></li>
	{{- end}}
	</ul>
	<p class="version">Version: {{.Version}}</p>
</body>
</html>
)html";

// Every name the template uses must appear here: the text keys CSS, Name and Version at the top
// level, and the list Links, whose items carry Address and Text. The Links entry is created even
// when the config has no links, so the key always exists.
TemplateData ToData(const LandingPageConfig& c) {
  TemplateData d;
  d.type_name = "server.LandingPageConfig";
  d.text = {{"CSS", c.CSS}, {"Name", c.Name}, {"Version", c.Version}};
  auto& links = d.lists["Links"];
  for (const LandingPageLinks& l : c.Links) {
    TemplateData item;
    item.type_name = "server.LandingPageLinks";
    item.text = {{"Address", l.Address}, {"Text", l.Text}};
    links.push_back(std::move(item));
  }
  return d;
}

}  // namespace

// Created on first call and never destroyed, so the returned reference stays valid for the whole
// process, including during static destruction.
const std::string& DefaultCSS() {
  static const std::string* css = new std::string(kCSS);
  return *css;
}

// Same lifetime rule as DefaultCSS; the text is copied from kTemplate once.
const std::string& LandingPageTemplate() {
  static const std::string* text = new std::string(kTemplate);
  return *text;
}

tl::expected<std::string, Error> RenderLandingPage(std::string_view template_text,
                                                   const LandingPageConfig& config) {
  // The template is parsed on every call. NewLandingPage calls this once per handler, so the cost
  // is paid at construction, not per request.
  auto tmpl = TextTemplate::Parse("landingPage", template_text);
  if (!tmpl) return tl::unexpected(tmpl.error());
  std::string page;
  auto done = tmpl->Execute(page, ToData(config));
  if (!done) return tl::unexpected(done.error());
  return page;
}

tl::expected<LandingPageHandler, Error> NewLandingPage(std::string css, std::string name,
                                                       std::vector<LandingPageLinks> links,
                                                       std::string version) {
  // An empty css argument selects the default stylesheet, so a page cannot be rendered with no CSS
  // at all.
  LandingPageConfig config{css.empty() ? DefaultCSS() : std::move(css), std::move(name),
                           std::move(links), std::move(version)};
  auto page = RenderLandingPage(LandingPageTemplate(), config);
  if (!page) return tl::unexpected(page.error());
  return LandingPageHandler(std::move(*page));
}

void LandingPageHandler::operator()(platform::http::ResponseWriter& w,
                                    const platform::http::Request& r) const {
  // Only the exact path "/" is served; "/index.html" or "/x" get the NotFound answer.
  if (r.path != "/") {
    platform::http::NotFound(w, r);
    return;
  }
  // Every request receives the same bytes rendered in NewLandingPage.
  w.Header().Set("Content-Type", "text/html; charset=UTF-8");
  w.WriteHeader(200);
  // A client that went away is no fault of ours; nothing to log.
  (void)w.Write(landingPage);
}

}  // namespace hullwatch::server
