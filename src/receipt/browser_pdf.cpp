#include "receipt/browser_pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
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

// The kept browser is closed once no print has used it for this long.
constexpr auto kOcioso = std::chrono::minutes(3);
// Time allowed for making a page ready ahead.
constexpr auto kPreparo = std::chrono::seconds(5);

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

// A blank page ready for a print: in a browser context of its own when `ownContext`, attached
// over a flat session, its renderer process started (the slow part of a new page).
struct Page {
  std::string context, session;
};

Result<Page> OpenPage(Browser& b, bool ownContext, Clock::time_point deadline) {
  Page page;
  nlohmann::json create = {{"url", "about:blank"}};
  if (ownContext) {
    auto ctx = b.Call("Target.createBrowserContext", R"({"disposeOnDetach":true})", "", deadline);
    if (!ctx) return std::unexpected(std::move(ctx.error()));
    page.context = nlohmann::json::parse(*ctx).value("browserContextId", std::string());
    create["browserContextId"] = page.context;
  }
  auto target = b.Call("Target.createTarget", create.dump(), "", deadline);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string targetId = nlohmann::json::parse(*target).value("targetId", std::string());
  auto attached = b.Call("Target.attachToTarget", nlohmann::json{{"targetId", targetId}, {"flatten", true}}.dump(), "",
                         deadline);
  if (!attached) return std::unexpected(std::move(attached.error()));
  page.session = nlohmann::json::parse(*attached).value("sessionId", std::string());
  auto up = b.Call("Runtime.evaluate", R"({"expression":"0"})", page.session, deadline);
  if (!up) return std::unexpected(std::move(up.error()));
  return page;
}

// Disposes a page's own browser context (and the page with it).
Result<std::string> ClosePage(Browser& b, const Page& page, Clock::time_point deadline) {
  return b.Call("Target.disposeBrowserContext", nlohmann::json{{"browserContextId", page.context}}.dump(), "", deadline);
}

// One print on a ready page: lay out, navigate, wait, print.
Result<std::string> PrintOn(Browser& b, const std::string& url, const PDFOptions& opts, const std::string& session,
                            Clock::time_point deadline) {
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
  return bytes;
}

// The executable to start: the first working browser, or the error to answer as it is.
Result<std::string> BrowserToStart(Clock::time_point deadline) {
  std::string exe = FindBrowserBefore(deadline);
  if (exe.empty() && Clock::now() >= deadline)
    return Fail("erro ao executar o navegador: tempo esgotado procurando o navegador");
  if (exe.empty()) return Fail(std::string(kNoBrowser));
  return BrowserBinary(exe);
}

Error BrowserError(Error e) { return Error::Wrap(std::move(e), "erro ao executar o navegador"); }

// The kept browser and the prints under way: one browser shared by every print, each print
// in a browser context of its own, at most kImpressoesSimultaneas prints at once. One page is
// made ready ahead (reserva) so that a print finds its renderer already started.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  bool quente = true;      // the browser is kept between prints
  bool encerrado = false;  // the process is ending: no browser kept any more
  int emUso = 0;           // prints holding a slot
  std::shared_ptr<Browser> navegador;  // the kept browser, once started
  std::optional<Page> reserva;         // a page made ready on `navegador` for the next print
  bool prepararReserva = false;        // the watcher is asked to make one
  bool preparando = false;             // the watcher is making one (and holds the browser)
  Clock::time_point ultimoUso = Clock::now();
  std::thread vigia;       // makes the page ready ahead; closes the kept browser once idle
  std::mutex iniciando;    // one browser started at a time: prints that arrive together share it
};

Pool& ThePool() {
  static Pool* p = new Pool;  // lives as long as the process; EncerrarNavegadores empties it
  return *p;
}

// Makes a page ready on the kept browser when asked; closes the kept browser once no print
// has used it for kOcioso.
void Vigiar() {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  while (!p.encerrado) {
    if (p.prepararReserva && p.navegador && !p.reserva && p.quente) {
      p.prepararReserva = false;
      p.preparando = true;
      std::shared_ptr<Browser> b = p.navegador;
      lock.unlock();
      auto page = OpenPage(*b, true, Clock::now() + kPreparo);
      lock.lock();
      const bool guardar = page && p.navegador == b && !p.reserva && !p.encerrado;
      if (guardar) p.reserva = std::move(*page);
      lock.unlock();
      b.reset();  // when the browser was let go meanwhile, it ends here
      lock.lock();
      p.preparando = false;
      p.cv.notify_all();
      continue;
    }
    if (p.navegador && p.emUso == 0 && Clock::now() - p.ultimoUso >= kOcioso) {
      auto fechar = std::move(p.navegador);
      p.reserva.reset();
      lock.unlock();
      fechar.reset();  // the Browser ends its process group
      lock.lock();
      continue;
    }
    p.cv.wait_for(lock, std::chrono::seconds(5));
  }
}

// Lets the kept browser go (its ready page with it), once the watcher no longer holds it; the
// caller ends it by dropping what is returned. Called with p.mu held.
std::shared_ptr<Browser> LetGo(Pool& p, std::unique_lock<std::mutex>& lock) {
  p.cv.wait(lock, [&p] { return !p.preparando; });
  p.reserva.reset();
  return std::move(p.navegador);
}

// A print slot, held from Reservar until destroyed.
struct Vaga {
  bool ok = false;
  bool quente = false;  // the print goes to the kept browser
  Vaga() = default;
  Vaga(const Vaga&) = delete;
  Vaga& operator=(const Vaga&) = delete;
  ~Vaga() {
    if (!ok) return;
    Pool& p = ThePool();
    {
      std::scoped_lock lock(p.mu);
      --p.emUso;
      p.ultimoUso = Clock::now();
    }
    p.cv.notify_all();
  }
};

// Waits until `deadline` for a slot.
[[nodiscard]] Result<void> Reservar(Vaga& v, Clock::time_point deadline) {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  if (!p.cv.wait_until(lock, deadline, [&p] { return p.emUso < kImpressoesSimultaneas; }))
    return Fail("erro ao executar o navegador: tempo esgotado aguardando a vez de imprimir");
  ++p.emUso;
  v.ok = true;
  v.quente = p.quente && !p.encerrado;
  if (v.quente && !p.vigia.joinable()) {
    p.vigia = std::thread(Vigiar);
    std::atexit(EncerrarNavegadores);  // no kept browser outlives the process
  }
  return {};
}

// The kept browser when it is running; otherwise a new one, kept (unless browsers are no
// longer kept) for the prints that follow. One that died is dropped.
Result<std::shared_ptr<Browser>> KeptBrowser(Clock::time_point deadline) {
  Pool& p = ThePool();
  std::scoped_lock um(p.iniciando);
  std::shared_ptr<Browser> morto;
  {
    std::scoped_lock lock(p.mu);
    if (p.navegador && p.navegador->Alive()) return p.navegador;
    morto = std::move(p.navegador);
    p.reserva.reset();
  }
  morto.reset();
  auto exe = BrowserToStart(deadline);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto launched = Browser::Launch(*exe);
  if (!launched) return std::unexpected(BrowserError(std::move(launched.error())));
  std::shared_ptr<Browser> b = std::move(*launched);
  std::scoped_lock lock(p.mu);
  if (p.quente && !p.encerrado) {
    p.navegador = b;
    p.reserva.reset();
  }
  return b;
}

// Stops handing `b` to new prints; it ends once the prints still on it let it go.
void Retire(const std::shared_ptr<Browser>& b) {
  Pool& p = ThePool();
  std::scoped_lock lock(p.mu);
  if (p.navegador == b) {
    p.navegador.reset();
    p.reserva.reset();
  }
}

// The page made ready on `b`, if any (the watcher is asked for the next one).
std::optional<Page> TakeReadyPage(const std::shared_ptr<Browser>& b) {
  Pool& p = ThePool();
  std::optional<Page> page;
  {
    std::scoped_lock lock(p.mu);
    if (p.navegador == b) page = std::exchange(p.reserva, std::nullopt);
    p.prepararReserva = true;
  }
  p.cv.notify_all();
  return page;
}

// One print on the kept browser, in a browser context of its own (its cookies, cache and
// storage) disposed afterwards, on the page made ready ahead when there is one. A print that
// fails retires the browser (a page still running in it, a script that never ends, is not left
// behind); when the browser had died, the print is made once more on a new one.
Result<std::string> PrintKept(const std::string& url, const PDFOptions& opts, Clock::time_point deadline) {
  for (int tentativa = 0;; ++tentativa) {
    auto b = KeptBrowser(deadline);
    if (!b) return std::unexpected(std::move(b.error()));
    std::optional<Page> page = TakeReadyPage(*b);
    Result<std::string> pdf;
    if (!page) {
      auto opened = OpenPage(**b, true, deadline);
      if (opened) page = std::move(*opened);
      else pdf = std::unexpected(std::move(opened.error()));
    }
    if (page) {
      pdf = PrintOn(**b, url, opts, page->session, deadline);
      if (!ClosePage(**b, *page, deadline)) Retire(*b);
    }
    if (pdf) return pdf;
    Retire(*b);
    if (tentativa == 0 && !(*b)->Alive()) continue;
    return std::unexpected(BrowserError(std::move(pdf.error())));
  }
}

// One print on a browser started for it alone.
Result<std::string> PrintCold(const std::string& url, const PDFOptions& opts, Clock::time_point deadline) {
  auto exe = BrowserToStart(deadline);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto b = Browser::Launch(*exe);
  if (!b) return std::unexpected(BrowserError(std::move(b.error())));
  auto page = OpenPage(**b, false, deadline);
  if (!page) return std::unexpected(BrowserError(std::move(page.error())));
  auto pdf = PrintOn(**b, url, opts, page->session, deadline);
  if (!pdf) return std::unexpected(BrowserError(std::move(pdf.error())));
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
  std::shared_ptr<Browser> fechar;
  std::unique_lock lock(p.mu);
  p.quente = on;
  if (!on) fechar = LetGo(p, lock);
  lock.unlock();
}

void EncerrarNavegadores() {
  Pool& p = ThePool();
  std::shared_ptr<Browser> fechar;
  std::thread vigia;
  {
    std::unique_lock lock(p.mu);
    p.encerrado = true;
    fechar = LetGo(p, lock);
    vigia = std::move(p.vigia);
  }
  p.cv.notify_all();
  if (vigia.joinable()) vigia.join();
}

Result<std::string> GeneratePDFFromHTML(const std::string& html, const PDFOptions& opts, const PageExtra* extra) {
  if (opts.PaperWidth <= 0) return Fail("largura do papel deve ser maior que 0");
  const auto deadline = Clock::now() + std::chrono::seconds(opts.Timeout < 1 ? 30 : opts.Timeout);

  std::size_t a = html.find_first_not_of(" \t\r\n");
  std::size_t z = html.find_last_not_of(" \t\r\n");
  std::map<std::string, PageResource> resources;
  if (extra) resources[extra->path] = PageResource{extra->contentType, extra->body};
  auto server = PageServer::Start(a == std::string::npos ? std::string() : html.substr(a, z - a + 1), std::move(resources));
  if (!server) return std::unexpected(BrowserError(std::move(server.error())));

  Vaga vaga;
  if (auto ok = Reservar(vaga, deadline); !ok) return std::unexpected(std::move(ok.error()));
  auto pdf = vaga.quente ? PrintKept((*server)->Url(), opts, deadline) : PrintCold((*server)->Url(), opts, deadline);
  if (!pdf) return pdf;
  if (pdf->empty()) return Fail("PDF gerado está vazio");
  return pdf;
}

}  // namespace tucano::receipt
