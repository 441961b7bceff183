// The receipt printed by the headless browser: presets, the browser search, the default
// template's PDF (text, QR code, offline), the deadline and the cleanup.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "receipt/qrcode_fallback.hpp"
#include "receipt/qrcode_png.hpp"
#include "model/xml.hpp"
#include "receipt/browser_pdf.hpp"
#include "receipt/danfce_pdf.hpp"
#include "support/nfce_note.hpp"
#include "support/proc.hpp"

namespace tucano::receipt {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Sets an environment variable for the scope of one test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Scratch {
 public:
  Scratch() {
    char templ[] = "/tmp/tucano-pdftest-XXXXXX";
    dir_ = ::mkdtemp(templ);
  }
  ~Scratch() { fs::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  const fs::path& Path() const { return dir_; }
  std::string Write(const std::string& name, const std::string& data, bool exec = false) const {
    std::ofstream(dir_ / name, std::ios::binary) << data;
    if (exec) fs::permissions(dir_ / name, fs::perms::owner_all);
    return (dir_ / name).string();
  }

 private:
  fs::path dir_;
};

// The processes running (not zombies): pid → parent and command line (its arguments separated
// by NUL).
struct Proc {
  int parent = 0;
  std::string cmdline;
};
std::map<int, Proc> Running() {
  std::map<int, Proc> procs;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string s = testing::LerProc(entry.path() / "stat");
    const auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (state != 'Z') procs[std::stoi(pid)] = Proc{parent, testing::LerProc(entry.path() / "cmdline")};
  }
  return procs;
}

// Processes (not zombies) whose command line mentions `text`.
int ProcessesMentioning(const std::string& text) {
  return static_cast<int>(std::ranges::count_if(Running(), [&](const auto& p) { return p.second.cmdline.find(text) != std::string::npos; }));
}

// Kills (by pid) the processes whose command line mentions `text`.
void KillProcessesMentioning(const std::string& text) {
  for (const auto& [pid, p] : Running())
    if (p.cmdline.find(text) != std::string::npos) ::kill(pid, SIGKILL);
}

bool StartedUnder(const Proc& p, const fs::path& dir) {
  return p.cmdline.find("--user-data-dir=" + dir.string() + "/tucano-chromium-") != std::string::npos;
}

// The browsers started with a profile under `dir`: the roots of the trees of processes whose
// command line names such a profile (a browser's helpers, and its children for the moment
// between fork and exec, are below it).
int BrowsersUnder(const fs::path& dir) {
  const std::map<int, Proc> procs = Running();
  return static_cast<int>(std::ranges::count_if(procs, [&](const auto& p) {
    const auto up = procs.find(p.second.parent);
    return StartedUnder(p.second, dir) && (up == procs.end() || !StartedUnder(up->second, dir));
  }));
}

// The renderer processes (one per page kept) of the browsers started with a profile under `dir`.
std::set<int> RenderersUnder(const fs::path& dir) {
  const std::map<int, Proc> procs = Running();
  std::set<int> found;
  for (const auto& [pid, p] : procs) {
    if (p.cmdline.find("--type=renderer") == std::string::npos) continue;
    for (auto up = procs.find(p.parent); up != procs.end(); up = procs.find(up->second.parent)) {
      if (StartedUnder(up->second, dir)) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> ProfilesUnder(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("tucano-chromium-")) found.push_back(e.path().filename());
  return found;
}

TEST(BrowserPdf, ReceiptPresets) {
  struct Case {
    std::string paper;
    double width, scale, top, side;
  };
  for (const Case& c : std::vector<Case>{{"58mm", 2.28, 1.0, 0.08, 0.197},
                                         {"80mm", 3.15, 1.0, 0.1, 0.12},
                                         {"80", 3.15, 1.0, 0.1, 0.12},
                                         {"", 3.15, 1.0, 0.1, 0.12}}) {
    SCOPED_TRACE(c.paper);
    PDFOptions o = CupomOptions(c.paper);
    EXPECT_DOUBLE_EQ(o.PaperWidth, c.width);
    EXPECT_DOUBLE_EQ(o.PaperHeight, 0);
    EXPECT_DOUBLE_EQ(o.Scale, c.scale);
    EXPECT_DOUBLE_EQ(o.MarginTop, c.top);
    EXPECT_DOUBLE_EQ(o.MarginBottom, c.top);
    EXPECT_DOUBLE_EQ(o.MarginLeft, c.side);
    EXPECT_DOUBLE_EQ(o.MarginRight, c.side);
    EXPECT_TRUE(o.PrintBackground);
    EXPECT_FALSE(o.Landscape);
    EXPECT_EQ(o.Timeout, 30);
    EXPECT_TRUE(o.FitHeight);
  }
}

TEST(BrowserPdf, PaperWidthMustBePositive) {
  auto pdf = GeneratePDFFromHTML("<p>x</p>", PDFOptions{});
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(), "largura do papel deve ser maior que 0");
}

TEST(BrowserPdf, ChromeBinComesFirstAndAFailingOneIsSkipped) {
  Scratch s;
  std::string good = s.Write("bom", "#!/bin/sh\necho 'Fake 1.0'\n", true);
  std::string bad = s.Write("ruim", "#!/bin/sh\nexit 3\n", true);
  {
    EnvGuard env("CHROME_BIN", good);
    EXPECT_EQ(FindWorkingBrowser(), good);
  }
  {
    EnvGuard env("CHROME_BIN", bad);
    EnvGuard path("PATH", s.Path().string() + ":/usr/bin:/bin");
    s.Write("chromium", "#!/bin/sh\nexit 0\n", true);
    EXPECT_EQ(FindWorkingBrowser(), (s / "chromium").string());
  }
  {
    EnvGuard env("CHROME_BIN", "");
    EnvGuard path("PATH", s.Path().string());
    s.Write("google-chrome", "#!/bin/sh\nexit 0\n", true);
    EXPECT_EQ(FindWorkingBrowser(), (s / "google-chrome").string());
  }
}

TEST(BrowserPdf, NoBrowser) {
  SetWarmBrowser(false);  // a kept browser would print without any search
  SetWarmBrowser(true);
  Scratch s;
  EnvGuard env("CHROME_BIN", s.Write("quebrado", "#!/bin/sh\nexit 1\n", true));
  EnvGuard path("PATH", s.Path().string());
  EXPECT_EQ(FindWorkingBrowser(), "");
  auto pdf = GenerateCupomPDFFromHTML("<p>x</p>", "80mm");
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(),
            "nenhum browser Chrome/Chromium funcional encontrado (defina CHROME_BIN ou instale google-chrome)");
}

struct Printed {
  std::string text, qr, info;
  std::vector<std::string> images;  // "<width>x<height>" of each image
};

Printed Inspect(const Scratch& s, const std::string& pdf) {
  std::string file = s.Write("cupom.pdf", pdf);
  Printed p;
  p.text = Shell("pdftotext -layout " + file + " -");
  p.info = Shell("pdfinfo " + file);
  Shell("pdftoppm -r 300 -png -f 1 -l 1 " + file + " " + (s / "pagina").string());
  p.qr = Shell("zbarimg -q --raw " + (s / "pagina-1.png").string() + " 2>/dev/null");
  if (!p.qr.empty() && p.qr.back() == '\n') p.qr.pop_back();
  std::istringstream list(Shell("pdfimages -list " + file));
  for (std::string line; std::getline(list, line);) {
    std::istringstream cols(line);
    std::string page, num, type, w, h;
    cols >> page >> num >> type >> w >> h;
    if (type == "image") p.images.push_back(w + "x" + h);
  }
  return p;
}

TEST(BrowserPdf, DefaultTemplateReceipt) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  test::NoteOptions o;
  config::ConfigNfce cfg;
  auto pdf = GerarDANFCePDF(test::SampleNote(o), "80mm", cfg);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  ASSERT_TRUE(pdf->starts_with("%PDF-"));
  Printed p = Inspect(s, *pdf);
  for (const char* want : {"MERCEARIA BOA VISTA LTDA", "CNPJ: 12.345.678/0001-95", "CAFE TORRADO 500G", "Valor total R$",
                           "45,30", "Descontos R$", "2,00", "Valor a pagar R$", "43,30", "Troco R$", "7,20", "Dinheiro",
                           "PIX", "Consulte pela chave de acesso em:", "4124 0312 3456 7800 0195 6500",
                           "1000 0001 2311 2345", "NFC-e nº 000000123 Série 001", "CONSUMIDOR NÃO IDENTIFICADO",
                           "Tributos Totais Incidentes"}) {
    EXPECT_NE(p.text.find(want), std::string::npos) << want << "\n" << p.text;
  }
  EXPECT_EQ(p.qr, o.qrCode);
  // One page, as tall as the receipt: less than the browser's default 11 in.
  EXPECT_NE(p.info.find("Pages:           1\n"), std::string::npos) << p.info;
  EXPECT_NE(p.info.find("Page size:       227.04 x "), std::string::npos) << p.info;
  EXPECT_EQ(p.info.find(" x 792 pts"), std::string::npos) << p.info;
  // Once the kept browser is closed, only the page server's files and the test's own: the
  // profile is gone.
  SetWarmBrowser(false);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s.Path()))
    if (e.path().filename().string().starts_with("tucano-chromium-")) left.push_back(e.path());
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(ProcessesMentioning(s.Path().string()), 0);
  SetWarmBrowser(true);
}

// A note without infNFeSupl prints the QR code built from the note and the CSC; when none can
// be built (an environment with no query address), the receipt prints without one.
TEST(BrowserPdf, NoteWithoutSupplementGetsTheFallbackQRCode) {
  Scratch s;
  config::ConfigNfce cfg;
  cfg.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
  cfg.NFE.IdTokenNFCe = "000001";
  test::NoteOptions o;
  o.withSupl = false;
  const std::string note = test::SampleNote(o);
  auto proc = model::FromXML<model::NfeProc>(note);
  ASSERT_TRUE(proc.has_value());
  auto esperado = receipt::GerarQRCodeNFCe(&*proc, cfg);
  ASSERT_TRUE(esperado.has_value()) << esperado.error().Message();
  ASSERT_TRUE(esperado->starts_with("https://")) << *esperado;

  auto pdf = GerarDANFCePDF(note, "80mm", cfg);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  Printed p = Inspect(s, *pdf);
  EXPECT_EQ(p.qr, *esperado);
  EXPECT_EQ(p.qr.find(cfg.NFE.TokenNFCe), std::string::npos);

  o.tpAmb = "3";
  pdf = GerarDANFCePDF(test::SampleNote(o), "80mm", cfg);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  p = Inspect(s, *pdf);
  EXPECT_EQ(p.qr, "");
  EXPECT_NE(p.text.find("MERCEARIA BOA VISTA LTDA"), std::string::npos) << p.text;
}

TEST(BrowserPdf, FiftyEightMillimetres) {
  Scratch s;
  auto pdf = GerarDANFCePDF(test::SampleNote(), "58mm", config::ConfigNfce{});
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::string info = Inspect(s, *pdf).info;
  EXPECT_NE(info.find("Page size:       165.12 x "), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

// A remote logo whose server never answers is given up after 2 s: the receipt prints without it
// (waiting for it would end the print at its 30 s deadline with an error).
TEST(BrowserPdf, StalledRemoteLogoIsDropped) {
  Scratch s;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // connections wait in the backlog, never answered
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  config::ConfigNfce cfg;
  cfg.NFE.LinkLogotipo = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/logo.png";
  test::NoteOptions o;
  auto pdf = GerarDANFCePDF(test::SampleNote(o), "80mm", cfg);
  ::close(fd);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  Printed p = Inspect(s, *pdf);
  EXPECT_NE(p.text.find("MERCEARIA BOA VISTA LTDA"), std::string::npos) << p.text;
  EXPECT_EQ(p.qr, o.qrCode);
}

TEST(BrowserPdf, LocalLogoIsServedWithThePage) {
  Scratch s;
  auto png = receipt::QRCodePNG("logo", 4);
  ASSERT_TRUE(png.has_value());
  config::ConfigNfce cfg;
  cfg.NFE.LinkLogotipo = s.Write("logo.png", *png);
  auto pdf = GerarDANFCePDF(test::SampleNote(), "80mm", cfg);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  // The logo is the QR code of "logo" drawn at 4 pixels a module: 29 modules with the quiet zone.
  std::vector<std::string> images = Inspect(s, *pdf).images;
  EXPECT_NE(std::ranges::find(images, "116x116"), images.end()) << ::testing::PrintToString(images);
}

TEST(BrowserPdf, WorksWithTheNetworkUnplugged) {
  if (std::getenv("TUCANO_NETNS_CHILD")) GTEST_SKIP() << "já dentro do namespace sem rede";
  if (Shell("unshare -n true 2>&1 && echo ok").find("ok") == std::string::npos) GTEST_SKIP() << "unshare -n indisponível";
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string out = Shell("TUCANO_NETNS_CHILD=1 unshare -n sh -c 'ip link set lo up && exec " + self +
                        " --gtest_filter=BrowserPdf.DefaultTemplateReceipt' 2>&1");
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Starts the kept browser afresh, with its profile under `dir` (the TMPDIR of the test), closed
// after `idle` without prints; Restore, at the end of the test, closes it and brings the default
// back.
void FreshKeptBrowser(std::chrono::milliseconds idle = kOcioso) {
  SetWarmBrowser(false);  // a browser kept by an earlier test lives in its own TMPDIR
  SetWarmBrowser(true, idle);
}
void Restore() {
  SetWarmBrowser(false);
  SetWarmBrowser(true);
}

bool Alive(int pid) { return Running().contains(pid); }

// A page whose script never ends is stopped at the print's deadline: that page is closed (its
// renderer ends) and the browser, kept, prints the next receipt on a new page.
TEST(BrowserPdf, HungPageIsStoppedByTheDeadline) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  FreshKeptBrowser();
  auto pdf = GenerateCupomPDFFromHTML("<p>antes</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::vector<std::string> profile = ProfilesUnder(s.Path());

  PDFOptions o = CupomOptions("80mm");
  o.Timeout = 5;
  // The renderers seen while the hung page runs: the page kept from the first receipt, or one
  // opened beside it while that one was being made blank.
  std::set<int> seen = RenderersUnder(s.Path());
  std::atomic<bool> printing{true};
  std::thread watching([&] {
    while (printing) {
      seen.merge(RenderersUnder(s.Path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto start = std::chrono::steady_clock::now();
  pdf = GeneratePDFFromHTML("<html><body><script>for(;;){}</script></body></html>", o);
  auto took = std::chrono::steady_clock::now() - start;
  printing = false;
  watching.join();
  ASSERT_FALSE(pdf.has_value());
  EXPECT_TRUE(pdf.error().Message().starts_with("erro ao executar o navegador: tempo esgotado"))
      << pdf.error().Message();
  EXPECT_LT(took, std::chrono::seconds(15));
  // The hung page's renderer ends; the browser stays.
  const auto someEnded = [&] { return std::ranges::any_of(seen, [](int pid) { return !Alive(pid); }); };
  for (int i = 0; i < 100 && !someEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(someEnded());
  EXPECT_EQ(BrowsersUnder(s.Path()), 1);
  EXPECT_EQ(ProfilesUnder(s.Path()), profile);

  pdf = GenerateCupomPDFFromHTML("<p>depois</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_NE(Inspect(s, *pdf).text.find("depois"), std::string::npos);
  EXPECT_EQ(ProfilesUnder(s.Path()), profile);
  Restore();
  EXPECT_TRUE(ProfilesUnder(s.Path()).empty());
  EXPECT_EQ(ProcessesMentioning(s.Path().string()), 0);
}

// Receipts printed one after another go to the same page (no renderer process is started for
// them), each printing its own content, and none sees what the one before left: cookies (shared by every
// port of the host), local and session storage.
TEST(BrowserPdf, KeptPageIsReusedAndKeepsNothingOfTheLastPrint) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  FreshKeptBrowser();
  std::set<int> renderers;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string page = fmt::format(
        "<p>recibo {}</p><p id=p></p><script>document.getElementById('p').textContent = 'visto:' + "
        "(document.cookie || 'nada') + '/' + (localStorage.getItem('k') || 'nada') + '/' + "
        "(sessionStorage.getItem('k') || 'nada'); document.cookie = 'k=x; max-age=3600'; "
        "localStorage.setItem('k', 'x'); sessionStorage.setItem('k', 'x');</script>",
        i);
    auto pdf = GenerateCupomPDFFromHTML(page, "80mm");
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string text = Inspect(s, *pdf).text;
    EXPECT_NE(text.find(fmt::format("recibo {}", i)), std::string::npos) << text;
    EXPECT_NE(text.find("visto:nada/nada/nada"), std::string::npos) << text;
    if (i == 0) renderers = RenderersUnder(s.Path());
    EXPECT_EQ(RenderersUnder(s.Path()), renderers);  // no renderer process started for it
  }
  EXPECT_EQ(BrowsersUnder(s.Path()), 1);
  Restore();
}

// A receipt printed after the browser's processes were killed is printed by a new browser,
// which takes the dead one's place; the dead one's profile is gone.
TEST(BrowserPdf, KilledBrowserIsReplaced) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  FreshKeptBrowser();
  auto pdf = GenerateCupomPDFFromHTML("<p>primeiro</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::vector<std::string> first = ProfilesUnder(s.Path());
  ASSERT_EQ(first.size(), 1u);
  KillProcessesMentioning("--user-data-dir=" + s.Path().string() + "/tucano-chromium-");
  pdf = GenerateCupomPDFFromHTML("<p>de novo</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_NE(Inspect(s, *pdf).text.find("de novo"), std::string::npos);
  EXPECT_EQ(BrowsersUnder(s.Path()), 1);
  const std::vector<std::string> second = ProfilesUnder(s.Path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  Restore();
  EXPECT_EQ(ProcessesMentioning(s.Path().string()), 0);
  EXPECT_TRUE(ProfilesUnder(s.Path()).empty());
}

// The kept browser ends once idle for its delay (here 2 s), its profile removed; the next
// receipt starts another.
TEST(BrowserPdf, IdleBrowserIsClosedAndTheNextReceiptStartsAnother) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  FreshKeptBrowser(std::chrono::seconds(2));
  auto pdf = GenerateCupomPDFFromHTML("<p>antes</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_EQ(BrowsersUnder(s.Path()), 1);
  const std::vector<std::string> first = ProfilesUnder(s.Path());
  ASSERT_EQ(first.size(), 1u);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((BrowsersUnder(s.Path()) > 0 || !ProfilesUnder(s.Path()).empty()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(BrowsersUnder(s.Path()), 0);
  EXPECT_EQ(ProcessesMentioning(s.Path().string()), 0);
  EXPECT_TRUE(ProfilesUnder(s.Path()).empty());

  pdf = GenerateCupomPDFFromHTML("<p>depois</p>", "80mm");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_NE(Inspect(s, *pdf).text.find("depois"), std::string::npos);
  EXPECT_EQ(BrowsersUnder(s.Path()), 1);
  const std::vector<std::string> second = ProfilesUnder(s.Path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  Restore();
}

// Receipts printed together, more than the pages kept, share the one kept browser, each on a
// page of its own kept for later receipts, and no more than kImpressoesSimultaneas render at
// once: every page loads an image from a loopback server that holds each request for a while
// and counts how many it holds at once.
TEST(BrowserPdf, ConcurrentPrintsShareOneBrowserWithinTheBound) {
  Scratch s;
  EnvGuard tmp("TMPDIR", s.Path().string());
  FreshKeptBrowser();
  const std::string png = receipt::QRCodePNG("x", 2).value();
  std::atomic<int> holding{0}, peak{0};
  httplib::Server images;
  images.Get("/img.png", [&](const httplib::Request&, httplib::Response& res) {
    const int now = ++holding;
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // well within the 2 s an image is waited for
    --holding;
    res.set_content(png, "image/png");
  });
  const int port = images.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { images.listen_after_bind(); });
  while (!images.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  constexpr int kPrints = 2 * kImpressoesSimultaneas + 1;
  std::vector<Result<std::string>> pdfs(kPrints);
  std::atomic<bool> printing{true};
  std::atomic<int> mostBrowsers{0};
  std::thread watching([&] {
    while (printing) {
      mostBrowsers = std::max(mostBrowsers.load(), BrowsersUnder(s.Path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < kPrints; ++i) {
    clients.emplace_back([&, i] {
      pdfs[i] = GenerateCupomPDFFromHTML(fmt::format("<p>recibo {}</p><img src=\"http://127.0.0.1:{}/img.png?{}\">", i,
                                                     port, i),
                                         "80mm");
    });
  }
  for (auto& c : clients) c.join();
  printing = false;
  watching.join();
  images.stop();
  serving.join();

  for (int i = 0; i < kPrints; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(pdfs[i].has_value()) << pdfs[i].error().Message();
    Printed p = Inspect(s, *pdfs[i]);
    EXPECT_NE(p.text.find(fmt::format("recibo {}", i)), std::string::npos) << p.text;
    EXPECT_EQ(p.images.size(), 1u);  // the held image was waited for, not dropped
  }
  EXPECT_LE(peak.load(), kImpressoesSimultaneas);
  EXPECT_GE(peak.load(), 2);  // prints did run together
  EXPECT_EQ(mostBrowsers.load(), 1);
  EXPECT_EQ(ProfilesUnder(s.Path()).size(), 1u);  // one browser was ever started
  // The pages are kept: more receipts start no renderer process.
  const std::set<int> renderers = RenderersUnder(s.Path());
  for (int i = 0; i < kImpressoesSimultaneas; ++i) {
    auto pdf = GenerateCupomPDFFromHTML("<p>mais um</p>", "80mm");
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  }
  EXPECT_EQ(RenderersUnder(s.Path()), renderers);
  Restore();
  EXPECT_EQ(ProcessesMentioning(s.Path().string()), 0);
}

TEST(TemplatePath, Resolution) {
  Scratch s;
  config::ConfigNfce cfg;
  auto p = getTemplatePath(cfg);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, "");
  cfg.NFE.TemplateNFCeHTML = s.Write("nfce.html", "x");
  p = getTemplatePath(cfg);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, cfg.NFE.TemplateNFCeHTML);
  cfg.NFE.TemplateNFCeHTML = "/nao/existe/nfce.html";
  p = getTemplatePath(cfg);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Message(), "template não encontrado: /nao/existe/nfce.html (verifique a configuração 'TemplateNFCeHTML')");
  auto pdf = GerarDANFCePDF(test::SampleNote(), "80mm", cfg);
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(), "erro ao localizar template: template não encontrado: /nao/existe/nfce.html "
                                   "(verifique a configuração 'TemplateNFCeHTML')");
}

TEST(GerarDANFCePDF, InputErrors) {
  auto pdf = GerarDANFCePDF("não é xml", "80mm", config::ConfigNfce{});
  ASSERT_FALSE(pdf.has_value());
  EXPECT_TRUE(pdf.error().Message().starts_with("erro ao decodificar XML: ")) << pdf.error().Message();
  pdf = GerarDANFCePDF("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"></NFe>", "80mm", config::ConfigNfce{});
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(), "XML inválido: faltam dados obrigatórios");
  config::ConfigNfce cfg;
  Scratch s;
  cfg.NFE.TemplateNFCeHTML = s.Write("nfce.html", "{{.ConfigImpressao.Nada}}");
  pdf = GerarDANFCePDF(test::SampleNote(), "80mm", cfg);
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().Message(),
            "erro ao gerar HTML: erro ao executar template: nfce.html:1: campo \"Nada\" não existe em ConfigImpressao");
}

}  // namespace
}  // namespace tucano::receipt
