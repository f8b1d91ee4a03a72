/*
 * Tests ValidateURI, which accepts only http and https in any letter case. Other schemes are
 * refused as "unsupported scheme:" followed by the scheme in lower case. Text that fails to parse
 * is refused as "invalid URI format:" with the parser's message attached as a cause that Cause and
 * Is can reach. A password in the userinfo shows only as xxxxx in that text.
 */
#include "utils/http.h"

#include <gtest/gtest.h>

namespace hullwatch::utils {
namespace {

TEST(ValidateURI, HttpAndHttpsPassWhateverTheirCase) {
  // Only the scheme is checked, so an opaque form like "http:opaque" and userinfo both pass.
  for (const char* uri : {"http://localhost:8080/metrics", "https://h", "HTTPS://H:443/x?y=1",
                          "Http://[::1]:9/m", "http://u:p@h/", "http://h/a%20b", "http:opaque"}) {
    SCOPED_TRACE(uri);
    auto r = ValidateURI(uri);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
  }
}

TEST(ValidateURI, Rejections) {
  struct Case {
    std::string uri;
    std::string error;
    std::string cause;  // the wrapped parser error, when there is one
  } cases[] = {
      {"ftp://example.com/x", "unsupported scheme: ftp", ""},
      {"FTP://example.com/x", "unsupported scheme: ftp", ""},
      {"/metrics", "unsupported scheme: ", ""},
      {"*", "unsupported scheme: ", ""},
      {"mailto:someone", "unsupported scheme: mailto", ""},
      {"foo", "invalid URI format: parse \"foo\": invalid URI for request",
       "parse \"foo\": invalid URI for request"},
      // A host without a scheme reads as a scheme and an opaque rest.
      {"localhost:8080/metrics", "unsupported scheme: localhost", ""},
      {"://x", "invalid URI format: parse \"://x\": missing protocol scheme",
       "parse \"://x\": missing protocol scheme"},
      {"http://h:port/",
       "invalid URI format: parse \"http://h:port/\": invalid port \":port\" after host",
       "parse \"http://h:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "invalid URI format: parse \"http://[::1/\": missing ']' in host",
       "parse \"http://[::1/\": missing ']' in host"},
      {"http://h/%zz", "invalid URI format: parse \"http://h/%zz\": invalid URL escape \"%zz\"",
       "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://a b/",
       "invalid URI format: parse \"http://a b/\": invalid character \" \" in host name",
       "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://u^@h/", "invalid URI format: parse \"http://u^@h/\": net/url: invalid userinfo",
       "parse \"http://u^@h/\": net/url: invalid userinfo"},
      {"http://h/\n",
       "invalid URI format: parse \"http://h/\\n\": net/url: invalid control character in URL",
       "parse \"http://h/\\n\": net/url: invalid control character in URL"},
      {"", "invalid URI format: parse \"\": empty url", "parse \"\": empty url"},
      // The text is logged, so a password never shows in it.
      {"http://user:s3cret@h:port/",
       "invalid URI format: parse \"http://user:xxxxx@h:port/\": invalid port \":port\" after host",
       "parse \"http://user:xxxxx@h:port/\": invalid port \":port\" after host"},
      {"http://user:pa ss@h/",
       "invalid URI format: parse \"http://user:xxxxx@h/\": net/url: invalid userinfo",
       "parse \"http://user:xxxxx@h/\": net/url: invalid userinfo"},
  };
  // Scheme refusals carry no expected cause here, so only parse failures have their cause checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto r = ValidateURI(c.uri);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    if (!c.cause.empty()) {
      ASSERT_NE(r.error().Cause(), nullptr);
      // Is matches the wrapped error by its text, which is why each cause repeats the message
      // after the prefix.
      EXPECT_TRUE(r.error().Is(c.cause));
    }
  }
}

}  // namespace
}  // namespace hullwatch::utils
