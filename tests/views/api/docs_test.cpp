// The documentation routes: Swagger UI and the OpenAPI document, Stoplight Elements, Redoc.
#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using config::Json;
using tucano::test::TucanoServer;

// Starts a server and checks over HTTP what the documentation routes answer. GoogleTest builds a
// new fixture for each test, so srv_ is a separate server per test and no state carries over. The
// JSON document at /api/doc.json ties the tests together: one checks its content, one sends a
// request to each operation it lists, and the page tests check that the viewers point to it.
class Docs : public ::testing::Test {
 protected:
  TucanoServer srv_{{}, {}, true};
};

TEST_F(Docs, OpenAPIDocumentDescribesTheService) {
  auto res = srv_.Client().Get("/api/doc.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto doc = config::ParseJSON(res->body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["swagger"], "2.0");
  EXPECT_EQ((*doc)["info"]["version"], "1.0");
  EXPECT_EQ((*doc)["info"]["description"], "API para emissão e gerenciamento de NFC-e.");
  EXPECT_FALSE((*doc)["info"]["title"].get<std::string>().empty());
  EXPECT_EQ((*doc)["host"], "localhost:8082");
  EXPECT_EQ((*doc)["basePath"], "/");
  EXPECT_FALSE(doc->contains("schemes"));
  std::vector<std::string> tags;
  for (const auto& t : (*doc)["tags"]) tags.push_back(t["name"]);
  // Vector equality also fixes the order of the tags, so moving one in the document fails here
  // just as removing it does.
  EXPECT_EQ(tags, (std::vector<std::string>{"Configuração", "Conversão", "NFC-e", "DANFCE", "Email", "Extras"}));
  for (const char* p : {"/getconfig", "/setconfig", "/setconfigemail", "/loadconfig", "/loadconfigjson"}) {
    EXPECT_TRUE((*doc)["paths"].contains(p)) << p;
  }
  // Parameters form an array, so the header is looked for by scanning; one entry must match both
  // name and location.
  bool smtpHost = false;
  for (const auto& p : (*doc)["paths"]["/setconfigemail"]["post"]["parameters"]) {
    if (p["name"] == "smtp-host" && p["in"] == "header") smtpHost = true;
  }
  EXPECT_TRUE(smtpHost);
}

// Every documented operation exists: the router answers neither 404 "Not Found" nor 405.
TEST_F(Docs, EveryDocumentedOperationIsRouted) {
  auto doc = config::ParseJSON(srv_.Client().Get("/api/doc.json")->body);
  ASSERT_TRUE(doc.has_value());
  // Stands in for the {chave} path segment: 44 digits, so the concrete path has a plausible value
  // where the template has a placeholder.
  const std::string key(44, '1');
  for (const auto& [path, operations] : (*doc)["paths"].items()) {
    std::string concrete = path;
    // The 7 is the length of "{chave}", braces included. Paths without the placeholder are sent as
    // they are.
    if (auto at = concrete.find("{chave}"); at != std::string::npos) concrete.replace(at, 7, key);
    for (const auto& [method, op] : operations.items()) {
      SCOPED_TRACE(method + " " + path);
      httplib::Request req;
      req.method = method == "get" ? "GET" : "POST";
      req.path = concrete;
      if (req.method == "POST") {
        // An empty object is enough, because the handler may reject it with its own error; only
        // the router's two refusals count as failure below.
        req.body = "{}";
        req.set_header("Content-Type", "application/json");
      }
      auto res = srv_.Client().send(req);
      ASSERT_TRUE(res);
      EXPECT_NE(res->status, 405);
      // A handler may answer 404 for its own reasons, so the router's 404 is recognised by its
      // exact body, final newline included.
      EXPECT_NE(res->body, "{\"message\":\"Not Found\"}\n");
    }
  }
}

TEST_F(Docs, SwaggerUIPages) {
  auto c = srv_.Client();
  auto root = c.Get("/api/");
  ASSERT_TRUE(root);
  // The redirect itself is asserted, so this relies on a client that does not follow it.
  EXPECT_EQ(root->status, 301);
  EXPECT_EQ(root->get_header_value("Location"), "/api/index.html");
  auto index = c.Get("/api/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("swagger-ui-bundle.js"), std::string::npos);
  auto init = c.Get("/api/swagger-initializer.js");
  ASSERT_TRUE(init);
  EXPECT_NE(init->body.find("/api/doc.json"), std::string::npos);
  auto bundle = c.Get("/api/swagger-ui-bundle.js");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->status, 200);
  // A size floor tells the real bundle from a stub or a short error page.
  EXPECT_GT(bundle->body.size(), 100000u);
  for (const char* missing : {"/api/nada.js", "/api/..%2f..%2fetc%2fpasswd", "/api/.hidden"}) {
    SCOPED_TRACE(missing);
    auto res = c.Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "{\"message\":\"Not Found\"}\n");
  }
  // The path exists but takes no POST, hence 405 where an unknown path gives 404.
  auto post = c.Post("/api/doc.json", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

TEST_F(Docs, ElementsAndRedocPages) {
  auto c = srv_.Client();
  auto bare = c.Get("/docs");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 301);
  EXPECT_EQ(bare->get_header_value("Location"), "/docs/");
  auto docs = c.Get("/docs/");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->status, 200);
  EXPECT_NE(docs->body.find("<elements-api apiDescriptionUrl=\"/api/doc.json\""), std::string::npos);
  EXPECT_EQ(c.Get("/docs/web-components.min.js")->status, 200);
  EXPECT_EQ(c.Get("/docs/styles.min.css")->status, 200);
  auto missing = c.Get("/docs/nada.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"message\":\"Not Found\"}\n");
  // Shares the "/docs" prefix without lying under "/docs/", so a route matching on the bare prefix
  // would fail here.
  EXPECT_EQ(c.Get("/docspage.html")->status, 404);

  // Both spellings answer 200 directly, unlike /docs, which redirects to its slashed form.
  for (const char* path : {"/redoc", "/redoc/"}) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<redoc spec-url=\"/api/doc.json\">"), std::string::npos);
  }
  EXPECT_EQ(c.Get("/redoc/redoc.standalone.js")->status, 200);
  // No page loads anything from the internet.
  for (const char* page : {"/api/index.html", "/docs/", "/redoc/"}) {
    // Stricter than checking loads: any absolute URL in the HTML, even a plain link, fails.
    EXPECT_EQ(c.Get(page)->body.find("://"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace tucano::views::api
