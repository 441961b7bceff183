// The documentation pages in a real browser: headless Chromium, driven over the DevTools pipe,
// loads /api/index.html (Swagger UI), /docs/ (Stoplight Elements) and /redoc/ (Redoc) from the
// running service and must find every operation of /api/doc.json, by its path and its summary,
// in the rendered page. Every resource the page fetched (the Resource Timing entries, failed
// ones included) must come from the service itself.
//
// The pages are loaded from 127.0.0.2, a loopback address that is neither "localhost" nor
// "127.0.0.1": pages that treat those two names specially (and fetch from the internet for any
// other host) are caught here as they would behave on a real host name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config_json.hpp"
#include "receipt/browser_pdf.hpp"
#include "receipt/devtools.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using config::Json;
using receipt::Browser;
using receipt::Clock;

// Generous: the machine may be shared and slow; the test ends as soon as the page is complete.
constexpr auto kPageDeadline = std::chrono::seconds(300);
constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr auto kRefusalReportWait = std::chrono::seconds(10);

struct Operation {
  std::string method, path, summary;
};

// The normalised text of every element of the page (zero-width spaces removed, white space
// folded), as a Set; `seen.has(text)` then tells whether some element shows exactly `text`.
constexpr std::string_view kVisibleTexts = R"JS((() => {
  const norm = s => (s || '').replace(/\u200b/g, '').replace(/\s+/g, ' ').trim();
  const seen = new Set();
  for (const e of document.querySelectorAll('body *')) seen.add(norm(e.textContent));
  return seen;
}))JS";

// One browser tab, attached over a flat session.
class Tab {
 public:
  explicit Tab(Clock::time_point deadline) : deadline_(deadline) {
    std::string exe = receipt::FindWorkingBrowser();
    if (exe.empty()) {
      error_ = "nenhum navegador Chromium encontrado";
      return;
    }
    auto b = Browser::Launch(exe);
    if (!b) {
      error_ = b.error().Message();
      return;
    }
    browser_ = std::move(*b);
    auto target = browser_->Call("Target.createTarget", R"({"url":"about:blank"})", "", deadline_);
    if (!target) {
      error_ = target.error().Message();
      return;
    }
    Json attach = {{"targetId", Json::parse(*target).value("targetId", std::string())}, {"flatten", true}};
    auto attached = browser_->Call("Target.attachToTarget", attach.dump(), "", deadline_);
    if (!attached) {
      error_ = attached.error().Message();
      return;
    }
    session_ = Json::parse(*attached).value("sessionId", std::string());
    // Before any script of the page runs: room for every resource entry, and the list of the
    // requests the page's content policy refused (they never leave the browser).
    if (auto page = Call("Page.enable", Json::object()); !page) {
      error_ = page.error().Message();
      return;
    }
    auto early = Call("Page.addScriptToEvaluateOnNewDocument",
                      {{"source",
                        "performance.setResourceTimingBufferSize(100000); window.__recusados = [];"
                        "document.addEventListener('securitypolicyviolation', e => window.__recusados.push(e.blockedURI), true);"}});
    if (!early) error_ = early.error().Message();
  }

  const std::string& ErrorText() const { return error_; }

  Result<Json> Call(std::string_view method, const Json& params) {
    auto r = browser_->Call(method, params.dump(), session_, deadline_);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json::parse(*r);
  }

  Result<void> Navigate(const std::string& url) {
    auto nav = Call("Page.navigate", {{"url", url}});
    if (!nav) return std::unexpected(std::move(nav.error()));
    if (auto err = nav->value("errorText", std::string()); !err.empty()) return Fail(err);
    return {};
  }

  // The value of a JavaScript expression (JSON-serialisable); a thrown exception is an error.
  Result<Json> Eval(const std::string& expression) {
    auto r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->contains("exceptionDetails")) return Fail((*r)["exceptionDetails"].dump());
    return (*r)["result"].value("value", Json());
  }

  // Evaluates `expression` until it returns true or the deadline (the tab's, or an earlier
  // one) passes.
  bool WaitFor(const std::string& expression, Clock::time_point until = Clock::time_point::max()) {
    until = std::min(until, deadline_);
    while (Clock::now() < until) {
      auto v = Eval(expression);
      if (v && v->is_boolean() && v->get<bool>()) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

 private:
  Clock::time_point deadline_;
  std::unique_ptr<Browser> browser_;
  std::string session_;
  std::string error_;
};

class DocsInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    auto res = srv_.Client().Get("/api/doc.json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto doc = config::ParseJSON(res->body);
    ASSERT_TRUE(doc.has_value());
    for (const auto& [path, operations] : (*doc)["paths"].items()) {
      for (const auto& [method, op] : operations.items()) ops_.push_back({method, path, op.value("summary", "")});
    }
    ASSERT_FALSE(ops_.empty());
  }

  std::string Origin() const { return "http://127.0.0.2:" + std::to_string(srv_.Port()); }

  // The operations not (yet) shown: those of which no element shows the path or the summary.
  std::string MissingExpression(const std::vector<Operation>& ops) const {
    Json list = Json::array();
    for (const auto& o : ops) list.push_back({{"name", o.method + " " + o.path}, {"path", o.path}, {"summary", o.summary}});
    return "(() => { const seen = " + std::string(kVisibleTexts) + "(); return " + list.dump() +
           ".filter(o => !(seen.has(o.path) && seen.has(o.summary))).map(o => o.name); })()";
  }

  // Every URL the page fetched (and its own address) comes from the service. A request the
  // page's content policy refused is listed by the browser too, but never left it: those are
  // the only others allowed. The browser lists the refused request at once but reports the
  // refusal a moment later, so the check first gives those reports time to arrive.
  void ExpectOnlyServiceResources(Tab& tab) {
    const Json origin = Origin() + "/";
    tab.WaitFor("performance.getEntriesByType('resource').map(e => e.name)"
                ".filter(u => !u.startsWith(" + origin.dump() + ") && !u.startsWith('data:') && !u.startsWith('blob:'))"
                ".every(u => window.__recusados.includes(u))",
                Clock::now() + kRefusalReportWait);
    auto seen = tab.Eval(
        "({urls: [location.href].concat(performance.getEntriesByType('resource').map(e => e.name)), "
        "refused: window.__recusados})");
    ASSERT_TRUE(seen.has_value()) << seen.error().Message();
    const Json& urls = (*seen)["urls"];
    const Json& refused = (*seen)["refused"];
    ASSERT_TRUE(urls.is_array() && refused.is_array()) << seen->dump();
    bool document = false;
    for (const auto& u : urls) {
      const std::string url = u.get<std::string>();
      if (url == Origin() + "/api/doc.json") document = true;
      if (url.starts_with("data:") || url.starts_with("blob:")) continue;
      if (std::find(refused.begin(), refused.end(), u) != refused.end()) continue;
      EXPECT_TRUE(url.starts_with(Origin() + "/")) << "carregado de fora do serviço: " << url;
    }
    EXPECT_TRUE(document) << "a página não buscou /api/doc.json: " << urls.dump();
  }

  // Loads `page` and waits until every operation is shown on it at once.
  void ExpectAllOperationsOnOnePage(const std::string& page) {
    Tab tab(Clock::now() + kPageDeadline);
    ASSERT_EQ(tab.ErrorText(), "");
    auto nav = tab.Navigate(Origin() + page);
    ASSERT_TRUE(nav.has_value()) << nav.error().Message();
    const std::string missing = MissingExpression(ops_);
    bool complete = tab.WaitFor(missing + ".length === 0");
    auto left = tab.Eval(missing);
    EXPECT_TRUE(complete) << page << " não mostra: " << (left ? left->dump() : left.error().Message());
    ExpectOnlyServiceResources(tab);
  }

  tucano::test::TucanoServer srv_{{}, {}, true};
  std::vector<Operation> ops_;
};

TEST_F(DocsInBrowser, SwaggerUIShowsEveryOperation) { ExpectAllOperationsOnOnePage("/api/index.html"); }

TEST_F(DocsInBrowser, RedocShowsEveryOperation) { ExpectAllOperationsOnOnePage("/redoc/"); }

// Stoplight Elements lists the operations by summary in its sidebar, grouped by tag (groups
// start folded), and shows one operation at a time: each one is opened from the sidebar and
// its page must show its summary and its path.
TEST_F(DocsInBrowser, ElementsShowsEveryOperation) {
  Tab tab(Clock::now() + kPageDeadline);
  ASSERT_EQ(tab.ErrorText(), "");
  auto nav = tab.Navigate(Origin() + "/docs/");
  ASSERT_TRUE(nav.has_value()) << nav.error().Message();
  for (const auto& op : ops_) {
    SCOPED_TRACE(op.method + " " + op.path);
    // Unfolds the folded groups and opens the sidebar entry of this summary; true once opened.
    const std::string open = R"JS((() => {
      const items = 'a.ElementsTableOfContentsItem';
      for (const h of document.querySelectorAll('div[title]')) {
        if (h.closest(items) || !h.classList.contains('sl-cursor-pointer')) continue;
        const next = h.nextElementSibling;
        if (!next || !next.matches(items)) h.click();
      }
      const summary = )JS" + Json(op.summary).dump() + R"JS(;
      for (const a of document.querySelectorAll(items)) {
        const t = a.querySelector('[title]');
        if (t && t.getAttribute('title') === summary) { a.click(); return location.hash === a.getAttribute('href'); }
      }
      return false;
    })())JS";
    ASSERT_TRUE(tab.WaitFor(open)) << "sem entrada na barra lateral: " << op.summary;
    const std::string shown = MissingExpression({op}) + ".length === 0";
    EXPECT_TRUE(tab.WaitFor(shown)) << "a página da operação não mostra o caminho e o resumo";
  }
  ExpectOnlyServiceResources(tab);
}

}  // namespace
}  // namespace tucano::views::api
