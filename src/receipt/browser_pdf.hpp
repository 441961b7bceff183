#pragma once
// HTML printed to PDF by a headless Chromium-family browser: the page is served from
// loopback for that print only and loaded on a page of the kept browser (browser_pool.hpp),
// driven over the DevTools pipe; one deadline bounds the whole print (the wait for a turn and
// the browser search included).
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "receipt/browser_pool.hpp"

namespace tucano::receipt {

// Page settings of one print; lengths in inches.
struct PDFOptions {
  double PaperWidth = 0;   // must be > 0
  double PaperHeight = 0;  // 0: the browser's default page height
  double MarginTop = 0, MarginBottom = 0, MarginLeft = 0, MarginRight = 0;
  bool PrintBackground = false;
  bool Landscape = false;
  double Scale = 0;  // ≤ 0 means 1
  int Timeout = 0;   // seconds for the whole print; < 1 means 30
  bool FitHeight = false;  // with PaperHeight 0: one page as tall as the content (measured first)
};

// The receipt presets, one page as tall as the content: exactly "58mm" → 2.28 in wide with
// the 48 mm printable width (side margins 0.197 in, top/bottom 0.08), scale 1; anything
// else → 80 mm: 3.15 in wide, scale 1, margins 0.1 (top/bottom) and 0.12 (sides).
PDFOptions CupomOptions(std::string_view paper);

// GeneratePDFFromHTML with CupomOptions(paper).
[[nodiscard]] Result<std::string> GenerateCupomPDFFromHTML(const std::string& html, std::string_view paper);

// Extra resource the page may load from its own server (the logo): served at `path`.
struct PageExtra {
  std::string path, contentType, body;
};

// The PDF bytes. Fails "largura do papel deve ser maior que 0", "nenhum browser
// Chrome/Chromium funcional encontrado (defina CHROME_BIN ou instale google-chrome)",
// "erro ao executar o navegador: <cause>" (a load error: "page load error <text>"; a
// print failure: "erro ao gerar PDF: <cause>"; the deadline: "tempo esgotado ...", also
// while the browser is being searched for) or
// "PDF gerado está vazio".
[[nodiscard]] Result<std::string> GeneratePDFFromHTML(const std::string& html, const PDFOptions& opts,
                                                      const PageExtra* extra = nullptr);

}  // namespace tucano::receipt
