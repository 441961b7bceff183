#include "receipt/browser_pdf.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "receipt/page_server.hpp"

namespace tucano::receipt {

namespace {

// Run once the navigation has committed: resolves, with the height of the page in CSS pixels,
// when the document is parsed, its fonts are ready and each image has loaded or been given up
// (an image still loading after 2 s, such as a remote logo that stalls, is removed). No frame
// is waited for: the print lays the page out and paints it itself.
constexpr std::string_view kReadyScript =
    "new Promise(r=>{const wait=(p,ms)=>Promise.race([p,new Promise(t=>setTimeout(t,ms))]);"
    "const go=()=>{const imgs=Array.from(document.images);"
    "wait(Promise.all(imgs.map(i=>i.complete?0:i.decode().catch(()=>0))),2000).then(()=>{"
    "for(const i of imgs)if(!i.complete||i.naturalWidth===0)i.remove();"
    "return wait(document.fonts.ready,2000);}).then(()=>r(Math.ceil(document.documentElement.getBoundingClientRect().height)));};"
    "if(document.readyState!=='loading')go();else addEventListener('DOMContentLoaded',go);})";

constexpr double kCssPxPorPolegada = 96;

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
                      {"displayHeaderFooter", false},
                      {"generateTaggedPDF", false}};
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

// One print on a blank page: lay out, navigate, wait, print.
Result<std::string> PrintOn(Browser& b, const std::string& url, const PDFOptions& opts, const std::string& session,
                            Clock::time_point deadline) {
  // With FitHeight, laid out at the printable width, as the print will be, so that the
  // measured height is the printed one; otherwise as the page was opened (it may have printed
  // another receipt before).
  const double escala = opts.Scale > 0 ? opts.Scale : 1.0;
  const int largura = static_cast<int>((opts.PaperWidth - opts.MarginLeft - opts.MarginRight) * kCssPxPorPolegada / escala);
  auto m = opts.FitHeight ? b.Call("Emulation.setDeviceMetricsOverride",
                                   nlohmann::json{{"width", largura}, {"height", 1}, {"deviceScaleFactor", 1}, {"mobile", false}}.dump(),
                                   session, deadline)
                          : b.Call("Emulation.clearDeviceMetricsOverride", "{}", session, deadline);
  if (!m) return std::unexpected(std::move(m.error()));
  auto media = b.Call("Emulation.setEmulatedMedia", opts.FitHeight ? R"({"media":"print"})" : R"({"media":""})", session,
                      deadline);
  if (!media) return std::unexpected(std::move(media.error()));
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

}  // namespace

PDFOptions CupomOptions(std::string_view paper) {
  // 58 mm rolls print 48 mm: 5 mm (0.197 in) margins at the sides.
  if (paper == "58mm") return PDFOptions{2.28, 0, 0.08, 0.08, 0.197, 0.197, true, false, 1.0, 30, true};
  return PDFOptions{3.15, 0, 0.1, 0.1, 0.12, 0.12, true, false, 1.0, 30, true};
}

Result<std::string> GenerateCupomPDFFromHTML(const std::string& html, std::string_view paper) {
  return GeneratePDFFromHTML(html, CupomOptions(paper));
}

Result<std::string> GeneratePDFFromHTML(const std::string& html, const PDFOptions& opts, const PageExtra* extra) {
  if (opts.PaperWidth <= 0) return Fail("largura do papel deve ser maior que 0");
  const auto deadline = Clock::now() + std::chrono::seconds(opts.Timeout < 1 ? 30 : opts.Timeout);

  std::size_t a = html.find_first_not_of(" \t\r\n");
  std::size_t z = html.find_last_not_of(" \t\r\n");
  std::map<std::string, PageResource> resources;
  if (extra) resources[extra->path] = PageResource{extra->contentType, extra->body};
  auto server = PageServer::Start(a == std::string::npos ? std::string() : html.substr(a, z - a + 1), std::move(resources));
  if (!server) return std::unexpected(Error::Wrap(std::move(server.error()), "erro ao executar o navegador"));

  const std::string url = (*server)->Url();
  auto pdf = PrintInBrowser(
      fmt::format("http://127.0.0.1:{}", (*server)->Port()),
      [&](Browser& b, const std::string& session, Clock::time_point d) { return PrintOn(b, url, opts, session, d); },
      deadline);
  if (!pdf) return pdf;
  if (pdf->empty()) return Fail("PDF gerado está vazio");
  return pdf;
}

}  // namespace tucano::receipt
