#include "receipt/browser_pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "receipt/devtools.hpp"
#include "receipt/page_server.hpp"

namespace tucano::receipt {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(10);
constexpr std::string_view kNoBrowser =
    "nenhum browser Chrome/Chromium funcional encontrado (defina CHROME_BIN ou instale google-chrome)";

// Run once the navigation has committed: resolves when the document has loaded (its load
// event), its fonts and images are ready and two frames have been drawn.
constexpr std::string_view kReadyScript =
    "new Promise(r=>{const go=()=>Promise.all([document.fonts.ready,...Array.from(document.images,"
    "i=>i.complete?0:i.decode().catch(()=>0))]).then(()=>requestAnimationFrame(()=>requestAnimationFrame(()=>r(true))));"
    "if(document.readyState==='complete')go();else addEventListener('load',go);})";

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutableFile(full)) return full;
  }
  return {};
}

// Debian's /usr/bin/chromium is a shell wrapper that adds switches of its own; the browser
// itself is beside it in /usr/lib/chromium.
std::string BrowserBinary(const std::string& found) {
  std::error_code ec;
  std::string canonical = std::filesystem::canonical(found, ec).string();
  if (!ec && canonical == "/usr/bin/chromium" && IsExecutableFile("/usr/lib/chromium/chromium"))
    return "/usr/lib/chromium/chromium";
  return found;
}

std::string FindBrowserBefore(Clock::time_point deadline) {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("CHROME_BIN"); env && *env) candidates.emplace_back(env);
  for (const char* c : {"/opt/google/chrome/google-chrome", "google-chrome", "chromium", "chromium-browser"})
    candidates.emplace_back(c);
  for (const auto& c : candidates) {
    if (Clock::now() >= deadline) return {};
    std::string path = Resolve(c);
    if (path.empty()) continue;
    if (RunProbe({path, "--version"}, std::min(deadline, Clock::now() + kProbeLimit)) == 0) return path;
  }
  return {};
}

std::string PrintParams(const PDFOptions& o) {
  nlohmann::json p = {{"landscape", o.Landscape},
                      {"printBackground", o.PrintBackground},
                      {"scale", o.Scale > 0 ? o.Scale : 1.0},
                      {"paperWidth", o.PaperWidth},
                      {"marginTop", o.MarginTop},
                      {"marginBottom", o.MarginBottom},
                      {"marginLeft", o.MarginLeft},
                      {"marginRight", o.MarginRight},
                      {"preferCSSPageSize", false},
                      {"displayHeaderFooter", false}};
  if (o.PaperHeight > 0) p["paperHeight"] = o.PaperHeight;
  return p.dump();
}

// One print on a running browser: a target (in `context` when given), navigate, wait, print.
Result<std::string> PrintOn(Browser& b, const std::string& url, const PDFOptions& opts, const std::string& context,
                            Clock::time_point deadline) {
  nlohmann::json create = {{"url", "about:blank"}};
  if (!context.empty()) create["browserContextId"] = context;
  auto target = b.Call("Target.createTarget", create.dump(), "", deadline);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string targetId = nlohmann::json::parse(*target).value("targetId", std::string());
  auto attached = b.Call("Target.attachToTarget", nlohmann::json{{"targetId", targetId}, {"flatten", true}}.dump(), "",
                         deadline);
  if (!attached) return std::unexpected(std::move(attached.error()));
  std::string session = nlohmann::json::parse(*attached).value("sessionId", std::string());
  auto nav = b.Call("Page.navigate", nlohmann::json{{"url", url}}.dump(), session, deadline);
  if (!nav) return std::unexpected(std::move(nav.error()));
  if (auto err = nlohmann::json::parse(*nav).value("errorText", std::string()); !err.empty())
    return Failf("page load error {}", err);
  auto ready = b.Call("Runtime.evaluate",
                      nlohmann::json{{"expression", kReadyScript}, {"awaitPromise", true}, {"returnByValue", true}}.dump(),
                      session, deadline);
  if (!ready) return std::unexpected(std::move(ready.error()));
  auto pdf = b.Call("Page.printToPDF", PrintParams(opts), session, deadline);
  if (!pdf) return std::unexpected(Error::Wrap(std::move(pdf.error()), "erro ao gerar PDF"));
  auto bytes = core::Base64Decode(nlohmann::json::parse(*pdf).value("data", std::string()));
  if (!bytes) return std::unexpected(Error::Wrap(std::move(bytes.error()), "erro ao gerar PDF"));
  (void)b.Call("Target.closeTarget", nlohmann::json{{"targetId", targetId}}.dump(), "", deadline);
  return bytes;
}

// The kept browser (when on) and who may use it.
struct Warm {
  std::mutex use;  // held by the print using the browser
  bool on = false;
  std::unique_ptr<Browser> browser;
};
Warm& TheWarm() {
  static Warm w;
  return w;
}

Result<std::string> PrintWarm(const std::string& exe, const std::string& url, const PDFOptions& opts,
                              Clock::time_point deadline) {
  Warm& w = TheWarm();
  if (!w.browser || !w.browser->Alive() || w.browser->ProfileDir().empty()) {
    w.browser.reset();
    auto b = Browser::Launch(exe);
    if (!b) return std::unexpected(std::move(b.error()));
    w.browser = std::move(*b);
  }
  auto ctx = w.browser->Call("Target.createBrowserContext", R"({"disposeOnDetach":true})", "", deadline);
  if (!ctx) {
    w.browser.reset();
    return std::unexpected(std::move(ctx.error()));
  }
  std::string context = nlohmann::json::parse(*ctx).value("browserContextId", std::string());
  auto pdf = PrintOn(*w.browser, url, opts, context, deadline);
  auto disposed = w.browser->Call("Target.disposeBrowserContext", nlohmann::json{{"browserContextId", context}}.dump(),
                                  "", deadline);
  if (!pdf || !disposed) w.browser.reset();  // a failed or hung print: the browser goes with it
  return pdf;
}

}  // namespace

PDFOptions CupomOptions(std::string_view paper) {
  if (paper == "58mm") return PDFOptions{2.28, 0, 0.08, 0.08, 0.08, 0.08, true, false, 0.9, 30};
  return PDFOptions{3.15, 0, 0.1, 0.1, 0.12, 0.12, true, false, 1.0, 30};
}

Result<std::string> GenerateCupomPDFFromHTML(const std::string& html, std::string_view paper) {
  return GeneratePDFFromHTML(html, CupomOptions(paper));
}

std::string FindWorkingBrowser() { return FindBrowserBefore(Clock::now() + std::chrono::seconds(60)); }

void SetWarmBrowser(bool on) {
  Warm& w = TheWarm();
  std::scoped_lock lock(w.use);
  w.on = on;
  if (!on) w.browser.reset();
}

Result<std::string> GeneratePDFFromHTML(const std::string& html, const PDFOptions& opts, const PageExtra* extra) {
  if (opts.PaperWidth <= 0) return Fail("largura do papel deve ser maior que 0");
  const auto deadline = Clock::now() + std::chrono::seconds(opts.Timeout < 1 ? 30 : opts.Timeout);
  std::string exe = FindBrowserBefore(deadline);
  if (exe.empty() && Clock::now() >= deadline)
    return Fail("erro ao executar o navegador: tempo esgotado procurando o navegador");
  if (exe.empty()) return Fail(std::string(kNoBrowser));
  exe = BrowserBinary(exe);

  std::size_t a = html.find_first_not_of(" \t\r\n");
  std::size_t z = html.find_last_not_of(" \t\r\n");
  std::map<std::string, PageResource> resources;
  if (extra) resources[extra->path] = PageResource{extra->contentType, extra->body};
  auto server = PageServer::Start(a == std::string::npos ? std::string() : html.substr(a, z - a + 1), std::move(resources));
  if (!server) return std::unexpected(Error::Wrap(std::move(server.error()), "erro ao executar o navegador"));

  Result<std::string> pdf;
  Warm& w = TheWarm();
  std::unique_lock warm(w.use, std::try_to_lock);
  if (warm.owns_lock() && w.on) {
    pdf = PrintWarm(exe, (*server)->Url(), opts, deadline);
  } else {
    if (warm.owns_lock()) warm.unlock();
    auto browser = Browser::Launch(exe);
    if (!browser) pdf = std::unexpected(std::move(browser.error()));
    else pdf = PrintOn(**browser, (*server)->Url(), opts, "", deadline);
  }
  if (!pdf) return std::unexpected(Error::Wrap(std::move(pdf.error()), "erro ao executar o navegador"));
  if (pdf->empty()) return Fail("PDF gerado está vazio");
  return pdf;
}

}  // namespace tucano::receipt
