// The router's middleware and fall-backs, on an in-process server with test routes.
#include "views/api/router.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "views/api/respond.hpp"
#include "views/api/server.hpp"

namespace tucano::views::api {
namespace {

// Runs a real HttpServer on a loopback port for each test, with its accept loop on a second thread
// and the client on the test's thread. The routes are registered before the server listens.
// server_ is built from router_, so router_ must stay declared first.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Get("/ok", [](const Request& req, Response& res) -> Result<void> {
      WriteJSON(req, res, 200, Json{{"a", 1}, {"b", "<x>"}});
      return {};
    });
    router_.Post("/ok", [](const Request& req, Response& res) -> Result<void> {
      WriteMessage(req, res, 201, "criado");
      return {};
    });
    // The body set before the throw must not reach the client: the panic test expects the 500
    // message alone, without "parcial".
    router_.Get("/panic", [](const Request&, Response& res) -> Result<void> {
      res.SetContent("parcial", "text/plain");
      throw std::runtime_error("falha grave");
    });
    router_.Get("/erro", [](const Request&, Response&) -> Result<void> {
      return Fail("erro interno do handler");
    });
    router_.Get("/pdf", [](const Request&, Response& res) -> Result<void> {
      res.SetContent(std::string(20000, 'P'), "application/pdf");
      return {};
    });
    router_.Get("/item/:id", [](const Request& req, Response& res) -> Result<void> {
      WriteMessage(req, res, 200, req.PathParam("id"));
      return {};
    });
    // Port 0 lets the system pick a free port, so parallel runs do not collide; Listen returns the
    // one to connect to.
    auto port = server_.Listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    port_ = *port;
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  void TearDown() override {
    // Stop comes before join, because join waits until Run returns.
    server_.Stop(std::chrono::seconds(5));
    // GoogleTest calls TearDown even when the assertion on Listen fails in SetUp; the thread was
    // then never started, and joining it would throw.
    if (thread_.joinable()) thread_.join();
  }
  // Keep-alive: one connection is served by one worker, so a request's log line is written
  // before the next request on the connection is answered.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    return c;
  }

  Router router_;
  HttpServer server_{router_, ServerOptions{}};
  int port_ = 0;
  std::thread thread_;
};

TEST_F(RouterTest, JSONIsCompactOrPretty) {
  auto c = Client();
  auto res = c.Get("/ok");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  res = c.Get("/ok?pretty");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\n  \"a\": 1,\n  \"b\": \"\\u003cx\\u003e\"\n}\n");
}

TEST_F(RouterTest, FallBacksAnswer404And405FromTheRouteTable) {
  auto c = Client();
  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  };
  // A path that matches a route under another method gives 405 with the methods it does accept; a
  // path that matches none gives 404. ":id" covers a single segment, so "/item/12" matches but
  // "/item/12/3" does not.
  const Case cases[] = {
      {"GET", "/nada", 404, "{\"message\":\"Not Found\"}\n", ""},
      {"DELETE", "/ok", 405, "{\"message\":\"Method Not Allowed\"}\n", "GET, POST"},
      {"POST", "/item/12", 405, "{\"message\":\"Method Not Allowed\"}\n", "GET"},
      {"GET", "/item/12/3", 404, "{\"message\":\"Not Found\"}\n", ""},
      {"POST", "/ok", 201, "{\"message\":\"criado\"}\n", ""},
      {"GET", "/item/12", 200, "{\"message\":\"12\"}\n", ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.method + " " + t.path);
    // The request is built by hand because the method varies from row to row.
    httplib::Request req;
    req.method = t.method;
    req.path = t.path;
    if (t.method != "GET") req.body = "x";
    req.set_header("Content-Type", "text/plain");
    auto res = c.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, t.status);
    EXPECT_EQ(res->body, t.body);
    // httplib returns an empty string for an absent header, so the rows with an empty "allow"
    // expect no Allow header.
    EXPECT_EQ(res->get_header_value("Allow"), t.allow);
  }
}

TEST_F(RouterTest, PanicIsRecoveredWithStackAndNoRequestLine) {
  auto c = Client();
  ::testing::internal::CaptureStdout();
  auto res = c.Get("/panic");
  auto after = c.Get("/ok");
  // This answer guarantees that the line of the previous "/ok" is already written when the capture
  // ends. Its own line may still be missing, so nothing below depends on it.
  c.Get("/ok");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "{\"message\":\"Internal Server Error\"}\n");
  // The panic line must come first in the captured output, ahead of the lines of the later
  // requests.
  EXPECT_TRUE(out.starts_with("[PANIC RECOVER] falha grave ")) << out;
  EXPECT_EQ(out.find("\"uri\":\"/panic\""), std::string::npos);
  // The server keeps serving, and logs the next request.
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_NE(out.find("\"uri\":\"/ok\""), std::string::npos);
}

TEST_F(RouterTest, ReturnedErrorBecomes500AndReachesTheLog) {
  auto c = Client();
  ::testing::internal::CaptureStdout();
  auto res = c.Get("/erro");
  // Sent only so that the log line of "/erro" is complete before the capture is read.
  c.Get("/ok");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "{\"message\":\"Internal Server Error\"}\n");
  // The handler's text appears in the log alone; the client gets the generic message checked
  // above.
  EXPECT_NE(out.find(R"("status":500,"error":"erro interno do handler")"), std::string::npos) << out;
}

TEST_F(RouterTest, GzipCoversJSONAndPDF) {
  // "/nada" has no route, so the 404 fall-back's body must be compressed as well.
  for (const char* path : {"/ok", "/pdf", "/nada"}) {
    SCOPED_TRACE(path);
    auto c = Client();
    // Keeps the body as it was sent, so that its length can be compared with Content-Length and
    // its first two bytes with the gzip signature 1f 8b.
    c.set_decompress(false);
    auto res = c.Get(path, httplib::Headers{{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    EXPECT_EQ(res->body.substr(0, 2), "\x1f\x8b");
    // The client decompresses to the original body.
    auto plain = Client().Get(path, httplib::Headers{{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(plain);
    auto raw = Client().Get(path);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(plain->body, raw->body);
  }
}

}  // namespace
}  // namespace tucano::views::api
