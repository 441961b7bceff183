// The OpenAPI 2.0 document against the router and against the Swagger 2.0 rules: every route
// the service registers is documented (and nothing else is), and every operation carries what
// a reader needs (summary, description, a success and an error example).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "config/config_json.hpp"
#include "support/server.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/docs/openapi.hpp"
#include "views/api/router.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

using config::Json;
namespace fs = std::filesystem;

Json Document() {
  auto text = docs::BuildOpenAPIDocument();
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().Message());
  if (!text) return Json::object();
  auto doc = config::ParseJSON(*text);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Json::object();
}

// "GET /pdf/{chave}" for the route pattern "/pdf/:chave".
std::string OperationName(const std::string& method, const std::string& pattern) {
  std::string path;
  for (std::size_t from = 1; from <= pattern.size();) {
    auto slash = pattern.find('/', from);
    std::string segment = pattern.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    path += "/" + (segment.starts_with(':') ? "{" + segment.substr(1) + "}" : segment);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return method + " " + path;
}

std::set<std::string> RouteNames(const Router& router) {
  std::set<std::string> names;
  for (const auto& r : router.Routes()) names.insert(OperationName(r.method, r.pattern));
  return names;
}

// The routes of the service, less those that serve the documentation pages themselves.
std::set<std::string> ServiceRoutes() {
  Router all;
  APIHandler handler({}, {});
  RegisterRoutes(all, handler);
  Router pages;
  RegisterDocsRoutes(pages);
  std::set<std::string> names = RouteNames(all);
  for (const auto& page : RouteNames(pages)) names.erase(page);
  return names;
}

std::set<std::string> DocumentedOperations(const Json& doc) {
  std::set<std::string> names;
  for (const auto& [path, operations] : doc["paths"].items()) {
    for (const auto& [method, op] : operations.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.insert(upper + " " + path);
    }
  }
  return names;
}

TEST(OpenAPI, EveryRouteIsDocumentedAndEveryDocumentedOperationIsRouted) {
  const std::set<std::string> routed = ServiceRoutes();
  const std::set<std::string> documented = DocumentedOperations(Document());
  ASSERT_FALSE(routed.empty());
  for (const auto& r : routed) EXPECT_TRUE(documented.contains(r)) << r << " é atendida mas não está documentada";
  for (const auto& d : documented) EXPECT_TRUE(routed.contains(d)) << d << " está documentada mas não é atendida";
}

// Swagger 2.0 in shape, checked by an independent validator (the official JSON schema of
// Swagger 2.0 plus its rules on path parameters and duplicate operations).
TEST(OpenAPI, DocumentIsValidSwagger20) {
  tucano::test::TempDir dir;
  auto text = docs::BuildOpenAPIDocument();
  ASSERT_TRUE(text.has_value());
  tucano::test::WriteText(dir.Path() / "doc.json", *text);
  auto run = tucano::test::Shell(
      "/usr/bin/python3 -c 'import json, sys; from swagger_spec_validator import validator20; "
      "validator20.validate_spec(json.load(open(sys.argv[1]))); print(\"ok\")' " +
      (dir.Path() / "doc.json").string() + " 2>&1");
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n");
}

bool IsSuccess(const std::string& status) { return status.size() == 3 && status[0] == '2'; }
bool IsFailure(const std::string& status) { return status.size() == 3 && (status[0] == '4' || status[0] == '5'); }

// A JSON answer of failure is {"error": text} or the router's {"message": text}, never empty;
// a note kept from the authority (422) adds the authority's "cStat" and "xMotivo".
void ExpectFailureBody(const Json& example, const std::string& status) {
  ASSERT_TRUE(example.is_object()) << example.dump();
  const std::string member = example.begin().key();
  const Json& text = example.begin().value();
  EXPECT_TRUE(member == "error" || member == "message") << example.dump();
  ASSERT_TRUE(text.is_string()) << example.dump();
  EXPECT_FALSE(text.get<std::string>().empty());
  if (status != "422") {
    EXPECT_EQ(example.size(), 1u) << example.dump();
    return;
  }
  ASSERT_EQ(example.size(), 3u) << example.dump();
  for (const char* m : {"cStat", "xMotivo"}) {
    ASSERT_TRUE(example.contains(m) && example[m].is_string()) << example.dump();
    EXPECT_FALSE(example[m].get<std::string>().empty()) << m;
  }
}

TEST(OpenAPI, EveryOperationHasSummaryDescriptionAndExamples) {
  const Json doc = Document();
  std::set<std::string> tags;
  for (const auto& t : doc["tags"]) tags.insert(t["name"].get<std::string>());
  std::set<std::string> summaries;
  for (const auto& [path, operations] : doc["paths"].items()) {
    for (const auto& [method, op] : operations.items()) {
      SCOPED_TRACE(method + " " + path);
      ASSERT_TRUE(op.contains("summary") && op["summary"].is_string());
      EXPECT_FALSE(op["summary"].get<std::string>().empty());
      // The pages list operations by summary: each names one operation.
      EXPECT_TRUE(summaries.insert(op["summary"].get<std::string>()).second) << "resumo repetido";
      ASSERT_TRUE(op.contains("description") && op["description"].is_string());
      EXPECT_GE(op["description"].get<std::string>().size(), 40u);
      ASSERT_TRUE(op.contains("tags") && op["tags"].is_array() && !op["tags"].empty());
      for (const auto& t : op["tags"]) EXPECT_TRUE(tags.contains(t.get<std::string>())) << t.dump();

      for (const auto& p : op.value("parameters", Json::array())) {
        SCOPED_TRACE(p.value("name", std::string("?")));
        EXPECT_FALSE(p.value("description", std::string()).empty());
        EXPECT_TRUE(p.contains("required") && p["required"].is_boolean()) << "obrigatoriedade não declarada";
        // Request examples per media type are named objects {summary, value}: Redoc's conversion
        // to OpenAPI 3 stops the whole page on any other shape.
        const Json requestExamples = p.value("x-examples", Json::object());
        for (const auto& [mime, examples] : requestExamples.items()) {
          SCOPED_TRACE(mime);
          ASSERT_TRUE(examples.is_object());
          for (const auto& [name, example] : examples.items()) {
            EXPECT_TRUE(example.is_object() && example.contains("summary") && example.contains("value")) << name;
          }
        }
      }

      bool success = false, failure = false;
      for (const auto& [status, response] : op["responses"].items()) {
        SCOPED_TRACE(status);
        EXPECT_FALSE(response.value("description", std::string()).empty());
        if (!response.contains("examples") || response["examples"].empty()) continue;
        if (IsSuccess(status)) success = true;
        if (IsFailure(status)) {
          failure = true;
          for (const auto& [mime, example] : response["examples"].items()) {
            if (mime == "application/json") ExpectFailureBody(example, status);
          }
        }
      }
      EXPECT_TRUE(success) << "sem exemplo de resposta de sucesso";
      EXPECT_TRUE(failure) << "sem exemplo de resposta de erro";
    }
  }
}

// The conversions need no configuration: every request example of theirs (file paths aside),
// posted to the running service, is answered with exactly the documented success example.
TEST(OpenAPI, ConversionExamplesAreWhatTheServiceAnswers) {
  const Json doc = Document();
  tucano::test::TucanoServer srv;
  for (const char* path : {"/convln4", "/jsontoxml"}) {
    const Json& op = doc["paths"][path]["post"];
    const Json& ok = op["responses"]["200"]["examples"];
    ASSERT_EQ(ok.size(), 1u) << path;
    const std::string expected = ok.begin().value().get<std::string>();
    int posted = 0;
    for (const auto& p : op["parameters"]) {
      if (p["in"] != "body") continue;
      for (const auto& [mime, examples] : p["x-examples"].items()) {
        for (const auto& [name, example] : examples.items()) {
          const Json& value = example["value"];
          const std::string body = value.is_string() ? value.get<std::string>() : value.dump();
          if (body.ends_with(".ln4") || body.ends_with(".json")) continue;  // a path on the server
          SCOPED_TRACE(std::string(path) + " " + name);
          auto res = srv.Client().Post(path, body, mime);
          ASSERT_TRUE(res);
          EXPECT_EQ(res->status, 200) << res->body;
          EXPECT_EQ(res->body, expected);
          ++posted;
        }
      }
    }
    EXPECT_GT(posted, 0) << path;
  }
}

}  // namespace
}  // namespace tucano::views::api
