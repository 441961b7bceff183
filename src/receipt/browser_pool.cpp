#include "receipt/browser_pool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tucano::receipt {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(10);
constexpr std::string_view kNoBrowser =
    "nenhum browser Chrome/Chromium funcional encontrado (defina CHROME_BIN ou instale google-chrome)";

// Time allowed for making a page blank again after its print, or for closing one whose print
// failed: a page that is not made blank in time is closed, and a browser that cannot close
// one is replaced.
constexpr auto kLimpeza = std::chrono::seconds(5);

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

// The executable to start: the first working browser, or the error to answer as it is.
Result<std::string> BrowserToStart(Clock::time_point deadline) {
  std::string exe = FindBrowserBefore(deadline);
  if (exe.empty() && Clock::now() >= deadline)
    return Fail("erro ao executar o navegador: tempo esgotado procurando o navegador");
  if (exe.empty()) return Fail(std::string(kNoBrowser));
  return BrowserBinary(exe);
}

Error BrowserError(Error e) { return Error::Wrap(std::move(e), "erro ao executar o navegador"); }

// A blank page attached over a flat session; `context` is its own browser context, when it
// has one.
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
  return page;
}

// Disposes a page's own browser context, and the page with it (its renderer too, even one
// stuck in a script).
Result<std::string> ClosePage(Browser& b, const Page& page, Clock::time_point deadline) {
  return b.Call("Target.disposeBrowserContext", nlohmann::json{{"browserContextId", page.context}}.dump(), "", deadline);
}

// Makes a page that showed `origin` blank again, with nothing of that print left in its context:
// the tab's session storage of the origin (cleared while the origin is still shown), then
// about:blank, every kind of data stored for the origin, and the context's cookies and HTTP
// cache. (Its layout and media are set by each print.)
Result<void> ClearPage(Browser& b, const Page& page, const std::string& origin, Clock::time_point deadline) {
  const std::pair<std::string_view, std::string> steps[] = {
      {"DOMStorage.clear",
       nlohmann::json{{"storageId", {{"securityOrigin", origin}, {"isLocalStorage", false}}}}.dump()},
      {"Page.navigate", R"({"url":"about:blank"})"},
      {"Storage.clearDataForOrigin", nlohmann::json{{"origin", origin}, {"storageTypes", "all"}}.dump()},
      {"Network.clearBrowserCookies", "{}"},
      {"Network.clearBrowserCache", "{}"}};
  for (const auto& [method, params] : steps)
    if (auto r = b.Call(method, params, page.session, deadline); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// A page of `navegador` whose print is over, to be made blank by the watcher.
struct Suja {
  std::shared_ptr<Browser> navegador;
  Page page;
  std::string origin;
};

// The kept browser and the prints under way: one browser shared by every print, at most
// kImpressoesSimultaneas prints at once, each on a page of its own taken from `livres` (or
// opened while fewer than kImpressoesSimultaneas pages exist); after its print the page waits in
// `sujas` until the watcher has made it blank, then goes back to `livres`.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  bool quente = true;      // the browser is kept between prints
  bool encerrado = false;  // the process is ending: no browser kept any more
  std::chrono::milliseconds ocioso = kOcioso;
  int emUso = 0;                       // prints holding a slot
  std::shared_ptr<Browser> navegador;  // the kept browser, once started
  std::vector<Page> livres;            // blank pages of `navegador` no print is using
  std::deque<Suja> sujas;              // its pages to be made blank
  int paginas = 0;                     // its pages: in use, to be made blank, or free
  bool limpando = false;               // the watcher is making a page blank (and holds its browser)
  Clock::time_point ultimoUso = Clock::now();
  std::thread vigia;     // makes pages blank; closes the kept browser once idle
  std::mutex iniciando;  // one browser started at a time: prints that arrive together share it
};

Pool& ThePool() {
  static Pool* p = new Pool;  // lives as long as the process; EncerrarNavegadores empties it
  return *p;
}

// Lets the kept browser go, its pages with it; the caller ends it by dropping what is returned
// (outside p.mu: ending a browser waits for its processes), unless a print or the watcher still
// holds it. Called with p.mu held.
std::shared_ptr<Browser> LetGo(Pool& p) {
  p.livres.clear();
  p.sujas.clear();
  p.paginas = 0;
  return std::move(p.navegador);
}

// Makes a page blank and puts it back with the free ones; one that is not made blank is closed
// (a browser that cannot close it is let go). Called with p.mu held, released meanwhile.
void MakeBlank(Pool& p, std::unique_lock<std::mutex>& lock) {
  Suja s = std::move(p.sujas.front());
  p.sujas.pop_front();
  p.limpando = true;
  lock.unlock();
  const bool blank = static_cast<bool>(ClearPage(*s.navegador, s.page, s.origin, Clock::now() + kLimpeza));
  const bool closed = !blank && ClosePage(*s.navegador, s.page, Clock::now() + kLimpeza);
  lock.lock();
  std::shared_ptr<Browser> solto;
  if (p.navegador == s.navegador) {
    if (blank) {
      p.livres.push_back(std::move(s.page));
    } else {
      --p.paginas;
      if (!closed) solto = LetGo(p);
    }
  }
  lock.unlock();
  s.navegador.reset();  // a browser let go meanwhile ends here
  solto.reset();
  lock.lock();
  p.limpando = false;
  p.cv.notify_all();
}

// The kept browser let go once the watcher no longer holds it (so that dropping what is returned
// ends it when no print holds it). Called with p.mu held.
std::shared_ptr<Browser> LetGoWhenIdle(Pool& p, std::unique_lock<std::mutex>& lock) {
  p.cv.wait(lock, [&p] { return !p.limpando; });
  return LetGo(p);
}

// Makes the pages whose print is over blank; closes the kept browser once no print has used it
// for p.ocioso.
void Vigiar() {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  while (!p.encerrado) {
    if (!p.sujas.empty()) {
      MakeBlank(p, lock);
      continue;
    }
    if (!p.navegador || p.emUso > 0) {
      p.cv.wait(lock);
      continue;
    }
    if (const auto fim = p.ultimoUso + p.ocioso; Clock::now() < fim) {
      p.cv.wait_until(lock, fim);
      continue;
    }
    auto fechar = LetGo(p);
    lock.unlock();
    fechar.reset();
    lock.lock();
  }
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
// longer kept) for the prints that follow. One that died is dropped with its pages.
Result<std::shared_ptr<Browser>> KeptBrowser(Clock::time_point deadline) {
  Pool& p = ThePool();
  std::scoped_lock um(p.iniciando);
  std::shared_ptr<Browser> morto;
  {
    std::scoped_lock lock(p.mu);
    if (p.navegador && p.navegador->Alive()) return p.navegador;
    morto = LetGo(p);
  }
  morto.reset();
  auto exe = BrowserToStart(deadline);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto launched = Browser::Launch(*exe);
  if (!launched) return std::unexpected(BrowserError(std::move(launched.error())));
  std::shared_ptr<Browser> b = std::move(*launched);
  {
    std::scoped_lock lock(p.mu);
    if (p.quente && !p.encerrado) p.navegador = b;
  }
  p.cv.notify_all();
  return b;
}

// Stops handing `b` and its pages to new prints; it ends once the prints still on it let it go.
void Retire(const std::shared_ptr<Browser>& b) {
  Pool& p = ThePool();
  std::scoped_lock lock(p.mu);
  if (p.navegador == b) (void)LetGo(p);  // the caller still holds `b`: it does not end here
}

// A free page of `b`, or none when the print is to open one (counted among the pages of `b`
// while it is the kept browser): waits until `deadline` while kImpressoesSimultaneas pages exist
// and none is free (some is being made blank).
Result<std::optional<Page>> TakePage(const std::shared_ptr<Browser>& b, Clock::time_point deadline) {
  Pool& p = ThePool();
  std::unique_lock lock(p.mu);
  if (!p.cv.wait_until(lock, deadline, [&] {
        return p.navegador != b || !p.livres.empty() || p.paginas < kImpressoesSimultaneas;
      }))
    return Fail("tempo esgotado aguardando uma página livre");
  if (p.navegador != b) return std::optional<Page>();
  if (p.livres.empty()) {
    ++p.paginas;
    return std::optional<Page>();
  }
  Page page = std::move(p.livres.back());
  p.livres.pop_back();
  return page;
}

// A page of `b` that is no more (closed, or never opened).
void Forget(const std::shared_ptr<Browser>& b) {
  Pool& p = ThePool();
  {
    std::scoped_lock lock(p.mu);
    if (p.navegador == b) --p.paginas;
  }
  p.cv.notify_all();
}

// Hands a page of `b` whose print is over to the watcher, to be made blank (while `b` is still
// the kept browser; otherwise it ends with `b`).
void Dirty(const std::shared_ptr<Browser>& b, Page page, const std::string& origin) {
  Pool& p = ThePool();
  {
    std::scoped_lock lock(p.mu);
    if (p.navegador == b) p.sujas.push_back(Suja{b, std::move(page), origin});
  }
  p.cv.notify_all();
}

// One print on a page of the kept browser, handed to the watcher afterwards to be made blank
// and kept for the next print. A page whose print failed is closed; a browser that cannot open
// or close a page is retired (it ends once no print holds it); when the browser had died, the
// print is made once more on a new one.
Result<std::string> PrintKept(const std::string& origin, const PageJob& job, Clock::time_point deadline) {
  for (int tentativa = 0;; ++tentativa) {
    auto b = KeptBrowser(deadline);
    if (!b) return std::unexpected(std::move(b.error()));
    Browser& browser = **b;
    auto free = TakePage(*b, deadline);
    if (!free) return std::unexpected(BrowserError(std::move(free.error())));
    std::optional<Page> page = std::move(*free);
    Result<std::string> pdf;
    if (!page) {
      auto opened = OpenPage(browser, true, deadline);
      if (opened) page = std::move(*opened);
      else pdf = std::unexpected(std::move(opened.error()));
    }
    if (page) pdf = job(browser, page->session, deadline);
    if (pdf) {
      Dirty(*b, std::move(*page), origin);
      return pdf;
    }
    if (!browser.Alive()) {
      Retire(*b);
      if (tentativa == 0) continue;
    } else if (!page || !ClosePage(browser, *page, Clock::now() + kLimpeza)) {
      Retire(*b);
    } else {
      Forget(*b);
    }
    return std::unexpected(BrowserError(std::move(pdf.error())));
  }
}

// One print on a browser started for it alone.
Result<std::string> PrintCold(const PageJob& job, Clock::time_point deadline) {
  auto exe = BrowserToStart(deadline);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto b = Browser::Launch(*exe);
  if (!b) return std::unexpected(BrowserError(std::move(b.error())));
  auto page = OpenPage(**b, false, deadline);
  if (!page) return std::unexpected(BrowserError(std::move(page.error())));
  auto pdf = job(**b, page->session, deadline);
  if (!pdf) return std::unexpected(BrowserError(std::move(pdf.error())));
  return pdf;
}

}  // namespace

std::string FindWorkingBrowser() { return FindBrowserBefore(Clock::now() + std::chrono::seconds(60)); }

Result<std::string> PrintInBrowser(const std::string& origin, const PageJob& job, Clock::time_point deadline) {
  Vaga vaga;
  if (auto ok = Reservar(vaga, deadline); !ok) return std::unexpected(std::move(ok.error()));
  return vaga.quente ? PrintKept(origin, job, deadline) : PrintCold(job, deadline);
}

void SetWarmBrowser(bool on, std::chrono::milliseconds idle) {
  Pool& p = ThePool();
  std::shared_ptr<Browser> fechar;
  {
    std::unique_lock lock(p.mu);
    p.quente = on;
    p.ocioso = idle;
    if (!on) fechar = LetGoWhenIdle(p, lock);
  }
  p.cv.notify_all();
}

void EncerrarNavegadores() {
  Pool& p = ThePool();
  std::shared_ptr<Browser> fechar;
  std::thread vigia;
  {
    std::unique_lock lock(p.mu);
    p.encerrado = true;
    fechar = LetGoWhenIdle(p, lock);
    vigia = std::move(p.vigia);
  }
  p.cv.notify_all();
  if (vigia.joinable()) vigia.join();
}

}  // namespace tucano::receipt
