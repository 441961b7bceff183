#include "receipt/browser_pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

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

// Run once the navigation has committed: resolves, with the height of the page in CSS pixels,
// when the document is parsed, its fonts are ready, each image has loaded or been given up
// (an image still loading after 2 s, such as a remote logo that stalls, is removed) and two
// frames have been drawn.
constexpr std::string_view kReadyScript =
    "new Promise(r=>{const wait=(p,ms)=>Promise.race([p,new Promise(t=>setTimeout(t,ms))]);"
    "const go=()=>{const imgs=Array.from(document.images);"
    "wait(Promise.all(imgs.map(i=>i.complete?0:i.decode().catch(()=>0))),2000).then(()=>{"
    "for(const i of imgs)if(!i.complete||i.naturalWidth===0)i.remove();"
    "return wait(document.fonts.ready,2000);}).then(()=>wait(new Promise(f=>requestAnimationFrame(()=>"
    "requestAnimationFrame(f))),500)).then(()=>r(Math.ceil(document.documentElement.getBoundingClientRect().height)));};"
    "if(document.readyState!=='loading')go();else addEventListener('DOMContentLoaded',go);})";

constexpr double kCssPxPorPolegada = 96;

// The kept browsers: at most kMaxNavegadores prints at once, each on a browser of its own that
// goes back to the pool afterwards; an idle browser is closed after kOcioso.
constexpr int kMaxNavegadores = 2;
constexpr auto kOcioso = std::chrono::minutes(3);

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

std::string PrintParams(const PDFOptions& o, double alturaConteudo) {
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
  if (o.PaperHeight > 0) {
    p["paperHeight"] = o.PaperHeight;
  } else if (o.FitHeight && alturaConteudo > 0) {
    // One page as tall as the content; the small allowance keeps rounding from spilling a
    // last line onto a second page.
    const double escala = o.Scale > 0 ? o.Scale : 1.0;
    p["paperHeight"] = alturaConteudo * escala / kCssPxPorPolegada + o.MarginTop + o.MarginBottom + 0.05;
  }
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
  if (opts.FitHeight) {
    // Laid out at the printable width, as the print will be, so that the measured height is
    // the printed one.
    const double escala = opts.Scale > 0 ? opts.Scale : 1.0;
    const int largura = static_cast<int>((opts.PaperWidth - opts.MarginLeft - opts.MarginRight) * kCssPxPorPolegada / escala);
    auto m = b.Call("Emulation.setDeviceMetricsOverride",
                    nlohmann::json{{"width", largura}, {"height", 1}, {"deviceScaleFactor", 1}, {"mobile", false}}.dump(),
                    session, deadline);
    if (!m) return std::unexpected(std::move(m.error()));
    auto media = b.Call("Emulation.setEmulatedMedia", R"({"media":"print"})", session, deadline);
    if (!media) return std::unexpected(std::move(media.error()));
  }
  auto nav = b.Call("Page.navigate", nlohmann::json{{"url", url}}.dump(), session, deadline);
  if (!nav) return std::unexpected(std::move(nav.error()));
  if (auto err = nlohmann::json::parse(*nav).value("errorText", std::string()); !err.empty())
    return Failf("page load error {}", err);
  auto ready = b.Call("Runtime.evaluate",
                      nlohmann::json{{"expression", kReadyScript}, {"awaitPromise", true}, {"returnByValue", true}}.dump(),
                      session, deadline);
  if (!ready) return std::unexpected(std::move(ready.error()));
  double altura = 0;
  if (auto r = nlohmann::json::parse(*ready, nullptr, false); r.is_object() && r.contains("result")) {
    if (const auto& v = r["result"].value("value", nlohmann::json()); v.is_number()) altura = v.get<double>();
  }
  auto pdf = b.Call("Page.printToPDF", PrintParams(opts, altura), session, deadline);
  if (!pdf) return std::unexpected(Error::Wrap(std::move(pdf.error()), "erro ao gerar PDF"));
  auto bytes = core::Base64Decode(nlohmann::json::parse(*pdf).value("data", std::string()));
  if (!bytes) return std::unexpected(Error::Wrap(std::move(bytes.error()), "erro ao gerar PDF"));
  (void)b.Call("Target.closeTarget", nlohmann::json{{"targetId", targetId}}.dump(), "", deadline);
  return bytes;
}

// The kept browsers and the prints under way.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  bool quente = true;      // browsers are kept between prints
  bool encerrado = false;  // the process is ending: no more browsers kept
  int emUso = 0;           // prints holding a slot
  std::vector<std::unique_ptr<Browser>> livres;
  Clock::time_point ultimoUso = Clock::now();
  std::thread vigia;       // closes idle browsers
};

Pool& ThePool() {
  static Pool* p = new Pool;  // lives as long as the process; EncerrarNavegadores empties it
  return *p;
}

// Closes the kept browsers once they have been idle for kOcioso.
void Vigiar() {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  while (!p.encerrado) {
    p.cv.wait_for(lock, std::chrono::seconds(5));
    if (!p.livres.empty() && p.emUso == 0 && Clock::now() - p.ultimoUso >= kOcioso) {
      auto fechar = std::move(p.livres);
      p.livres.clear();
      lock.unlock();
      fechar.clear();  // each Browser ends its process group
      lock.lock();
    }
  }
}

// A print slot (at most kMaxNavegadores at once, waiting until `deadline` for one) and, when
// browsers are kept, a running browser from the pool or a new one.
struct Vaga {
  bool ok = false;
  std::unique_ptr<Browser> browser;
  bool quente = false;
  Vaga() = default;
  Vaga(const Vaga&) = delete;
  Vaga& operator=(const Vaga&) = delete;
  ~Vaga() {
    if (!ok) return;
    Pool& p = ThePool();
    std::unique_ptr<Browser> fechar;
    {
      std::scoped_lock lock(p.mu);
      --p.emUso;
      p.ultimoUso = Clock::now();
      if (browser && quente && p.quente && !p.encerrado) p.livres.push_back(std::move(browser));
      else fechar = std::move(browser);
    }
    p.cv.notify_all();
  }
};

[[nodiscard]] Result<void> Reservar(Vaga& v, Clock::time_point deadline) {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  if (!p.cv.wait_until(lock, deadline, [&p] { return p.emUso < kMaxNavegadores; }))
    return Fail("tempo esgotado aguardando a vez de imprimir");
  ++p.emUso;
  v.ok = true;
  v.quente = p.quente && !p.encerrado;
  if (v.quente && !p.vigia.joinable()) {
    p.vigia = std::thread(Vigiar);
    std::atexit(EncerrarNavegadores);  // no kept browser outlives the process
  }
  while (v.quente && !p.livres.empty()) {
    v.browser = std::move(p.livres.back());
    p.livres.pop_back();
    if (v.browser->Alive()) break;  // one that died is dropped and another tried
    v.browser.reset();
  }
  return {};
}

// One print on a kept browser, in a browser context of its own (its cookies, cache and
// storage) disposed afterwards. A print that fails takes its browser with it.
Result<std::string> PrintKept(Vaga& v, const std::string& exe, const std::string& url, const PDFOptions& opts,
                              Clock::time_point deadline) {
  if (!v.browser) {
    auto b = Browser::Launch(exe);
    if (!b) return std::unexpected(std::move(b.error()));
    v.browser = std::move(*b);
  }
  auto ctx = v.browser->Call("Target.createBrowserContext", R"({"disposeOnDetach":true})", "", deadline);
  if (!ctx) {
    v.browser.reset();
    return std::unexpected(std::move(ctx.error()));
  }
  std::string context = nlohmann::json::parse(*ctx).value("browserContextId", std::string());
  auto pdf = PrintOn(*v.browser, url, opts, context, deadline);
  auto disposed = v.browser->Call("Target.disposeBrowserContext", nlohmann::json{{"browserContextId", context}}.dump(),
                                  "", deadline);
  if (!pdf || !disposed) v.browser.reset();
  return pdf;
}

}  // namespace

PDFOptions CupomOptions(std::string_view paper) {
  // 58 mm rolls print 48 mm: 5 mm (0.197 in) margins at the sides.
  if (paper == "58mm") return PDFOptions{2.28, 0, 0.08, 0.08, 0.197, 0.197, true, false, 1.0, 30, true};
  return PDFOptions{3.15, 0, 0.1, 0.1, 0.12, 0.12, true, false, 1.0, 30, true};
}

Result<std::string> GenerateCupomPDFFromHTML(const std::string& html, std::string_view paper) {
  return GeneratePDFFromHTML(html, CupomOptions(paper));
}

std::string FindWorkingBrowser() { return FindBrowserBefore(Clock::now() + std::chrono::seconds(60)); }

void SetWarmBrowser(bool on) {
  Pool& p = ThePool();
  std::vector<std::unique_ptr<Browser>> fechar;
  {
    std::scoped_lock lock(p.mu);
    p.quente = on;
    if (!on) fechar = std::move(p.livres);
    p.livres.clear();
  }
}

void EncerrarNavegadores() {
  Pool& p = ThePool();
  std::vector<std::unique_ptr<Browser>> fechar;
  std::thread vigia;
  {
    std::scoped_lock lock(p.mu);
    p.encerrado = true;
    fechar = std::move(p.livres);
    p.livres.clear();
    vigia = std::move(p.vigia);
  }
  p.cv.notify_all();
  if (vigia.joinable()) vigia.join();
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
  Vaga vaga;
  if (auto ok = Reservar(vaga, deadline); !ok) {
    pdf = std::unexpected(std::move(ok.error()));
  } else if (vaga.quente) {
    pdf = PrintKept(vaga, exe, (*server)->Url(), opts, deadline);
  } else {
    auto browser = Browser::Launch(exe);
    if (!browser) pdf = std::unexpected(std::move(browser.error()));
    else pdf = PrintOn(**browser, (*server)->Url(), opts, "", deadline);
  }
  if (!pdf) return std::unexpected(Error::Wrap(std::move(pdf.error()), "erro ao executar o navegador"));
  if (pdf->empty()) return Fail("PDF gerado está vazio");
  return pdf;
}

}  // namespace tucano::receipt
