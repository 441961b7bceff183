#include "receipt/cupom_pdf.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "receipt/danfce.hpp"
#include "receipt/danfe_format.hpp"
#include "receipt/qr_matriz.hpp"

namespace tucano::receipt {
namespace {

// Lengths are millimetres, y grows upward from the bottom edge; cairo wants points from the top.
constexpr double kPt = 72.0 / 25.4;
constexpr double kMargemEsquerda = 3;
constexpr double kMargemTopo = 10;
constexpr double kMargemBase = 20;
constexpr double kAlturaRascunho = 150;
constexpr double kGap = 1.5;
constexpr double kGapNomeItem = 0.75;
constexpr double kEspacoCheio = 3;
constexpr double kEspacoTracejado = 1.5;
constexpr int kPixelsQR = 512;
constexpr std::size_t kMaxLinhaEndereco = 45;
constexpr double kRecuoDetalhe = 4;      // the item's detail line under its name
constexpr double kEspacoEntreVias = 6;
constexpr const char* kFamilia = "Liberation Mono";

// ---- Fonts -----------------------------------------------------------------------------
// One private fontconfig configuration holding only the two shipped files, built on first
// use. Pango font maps are not shared between threads at the same time, so each call takes
// one from a pool (its glyph caches stay warm) and gives it back.
struct Fontes {
  std::mutex mu;
  FcConfig* config = nullptr;
  std::vector<PangoFontMap*> livres;
};

Fontes& Pool() {
  static Fontes* fontes = new Fontes;  // lives as long as the process
  return *fontes;
}

Result<FcConfig*> CarregarConfig(Fontes& f) {
  if (f.config != nullptr) return f.config;
  auto dir = core::ExecutableDir();
  if (!dir) return Fail(Error::Wrap(std::move(dir.error()), "error loading regular font"));
  FcConfig* cfg = FcConfigCreate();
  if (cfg == nullptr) return Fail("error loading regular font: FcConfigCreate falhou");
  const std::pair<const char*, const char*> arquivos[] = {{"LiberationMono-Regular.ttf", "regular"},
                                                          {"LiberationMono-Bold.ttf", "bold"}};
  int esperadas = 0;
  for (const auto& [nome, rotulo] : arquivos) {
    const std::string path = core::JoinClean(*dir, std::string("fonts/") + nome);
    const FcBool ok = FcConfigAppFontAddFile(cfg, reinterpret_cast<const FcChar8*>(path.c_str()));
    const FcFontSet* set = FcConfigGetFonts(cfg, FcSetApplication);
    if (!ok || set == nullptr || set->nfont <= esperadas) {
      FcConfigDestroy(cfg);
      return Fail(Error::Wrap(Error(fmt::format("{}: arquivo de fonte ausente ou inválido", path)),
                              fmt::format("error loading {} font", rotulo)));
    }
    esperadas = set->nfont;
  }
  f.config = cfg;
  return cfg;
}

// A font map reserved for one call.
struct FontMap {
  PangoFontMap* map = nullptr;
  FontMap() = default;
  FontMap(const FontMap&) = delete;
  FontMap& operator=(const FontMap&) = delete;
  ~FontMap() {
    if (map == nullptr) return;
    Fontes& f = Pool();
    std::lock_guard lock(f.mu);
    f.livres.push_back(map);
  }
};

[[nodiscard]] Result<void> ReservarFontMap(FontMap& out) {
  Fontes& f = Pool();
  std::lock_guard lock(f.mu);
  auto cfg = CarregarConfig(f);
  if (!cfg) return Fail(std::move(cfg.error()));
  if (!f.livres.empty()) {
    out.map = f.livres.back();
    f.livres.pop_back();
    return {};
  }
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map == nullptr) return Fail("error loading regular font: mapa de fontes indisponível");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), *cfg);
  out.map = map;
  return {};
}

// ---- Drawing ---------------------------------------------------------------------------
enum Face { kTitulo, kForte, kNormal, kPequena, kFaces };

// The page being laid out. While measuring there is no cairo context: only heights count.
struct Pagina {
  PangoContext* pc = nullptr;
  std::array<PangoFontDescription*, kFaces> faces{};
  cairo_t* cr = nullptr;
  double altura = 0;  // page height, to turn y (from the bottom) into cairo's y (from the top)
  const QRMatriz* qr = nullptr;  // the QR code, when the note has one
};

struct Recursos {
  PangoContext* pc = nullptr;
  std::array<PangoFontDescription*, kFaces> faces{};
  Recursos() = default;
  Recursos(const Recursos&) = delete;
  Recursos& operator=(const Recursos&) = delete;
  ~Recursos() {
    for (auto* f : faces) {
      if (f != nullptr) pango_font_description_free(f);
    }
    if (pc != nullptr) g_object_unref(pc);
  }
};

void CriarRecursos(Recursos& r, PangoFontMap* map) {
  r.pc = pango_font_map_create_context(map);
  // Points at 72 per inch, unrounded glyph positions and unhinted metrics: the measured
  // widths and heights then follow the font's design units exactly.
  pango_cairo_context_set_resolution(r.pc, 72);
  pango_context_set_round_glyph_positions(r.pc, FALSE);
  cairo_font_options_t* opcoes = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opcoes, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opcoes, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(r.pc, opcoes);
  cairo_font_options_destroy(opcoes);

  const std::pair<double, PangoWeight> estilos[kFaces] = {
      {9.5, PANGO_WEIGHT_BOLD}, {8, PANGO_WEIGHT_BOLD}, {8, PANGO_WEIGHT_NORMAL}, {7, PANGO_WEIGHT_NORMAL}};
  for (int i = 0; i < kFaces; ++i) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, kFamilia);
    pango_font_description_set_weight(d, estilos[i].second);
    pango_font_description_set_size(d, static_cast<int>(estilos[i].first * PANGO_SCALE));
    r.faces[i] = d;
  }
}

double Y(const Pagina& p, double y) { return (p.altura - y) * kPt; }

// One text box of width w with its top-left corner at (x, y); returns its height. An empty
// text is no box at all (height 0).
double Caixa(Pagina& p, Face face, std::string_view texto, double x, double y, double w, PangoAlignment alinhamento) {
  if (texto.empty()) return 0;
  PangoLayout* layout = pango_layout_new(p.pc);
  pango_layout_set_font_description(layout, p.faces[face]);
  pango_layout_set_width(layout, static_cast<int>(w * kPt * PANGO_SCALE));
  // Word wrapping; a single word wider than the box is broken rather than run off the page.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, alinhamento);
  if (g_utf8_validate(texto.data(), static_cast<gssize>(texto.size()), nullptr)) {
    pango_layout_set_text(layout, texto.data(), static_cast<int>(texto.size()));
  } else {
    gchar* valido = g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size()));
    pango_layout_set_text(layout, valido, -1);
    g_free(valido);
  }
  int largura = 0, altura = 0;
  pango_layout_get_size(layout, &largura, &altura);
  if (p.cr != nullptr) {
    cairo_move_to(p.cr, x * kPt, Y(p, y));
    pango_cairo_show_layout(p.cr, layout);
  }
  g_object_unref(layout);
  return altura / static_cast<double>(PANGO_SCALE) / kPt;
}

double drawTextLine(Pagina& p, Face face, std::string_view texto, double x, double y, double gap, double w) {
  if (texto.empty()) return y;
  return y - Caixa(p, face, texto, x, y, w, PANGO_ALIGN_LEFT) - gap;
}

double drawCenteredTextLine(Pagina& p, Face face, std::string_view texto, double x, double y, double gap, double w) {
  if (texto.empty()) return y;
  return y - Caixa(p, face, texto, x, y, w, PANGO_ALIGN_CENTER) - gap;
}

// Lines of at most `maximo` bytes made of whole words, each drawn centred.
double drawWrappedCenteredText(Pagina& p, Face face, std::string_view texto, double x, double y, double gap, double w,
                               std::size_t maximo) {
  constexpr std::string_view kEspacos = " \t\n\r\f\v";
  std::string linha;
  std::size_t at = 0;
  while (true) {
    at = texto.find_first_not_of(kEspacos, at);
    if (at == std::string_view::npos) break;
    const std::size_t fim = std::min(texto.find_first_of(kEspacos, at), texto.size());
    const std::string_view palavra = texto.substr(at, fim - at);
    at = fim;
    if (linha.size() + palavra.size() + 1 > maximo) {
      if (!linha.empty()) y = drawCenteredTextLine(p, face, linha, x, y, gap, w);
      linha.assign(palavra);
    } else {
      if (!linha.empty()) linha.push_back(' ');
      linha.append(palavra);
    }
  }
  if (!linha.empty()) y = drawCenteredTextLine(p, face, linha, x, y, gap, w);
  return y;
}

// Left box 62 % of the width, left-aligned; right box 38 %, right-aligned.
double drawTwoColLine(Pagina& p, Face esquerda, Face direita, std::string_view textoEsquerda,
                      std::string_view textoDireita, double x, double y, double gap, double w) {
  if (textoEsquerda.empty() && textoDireita.empty()) return y;
  const double e = Caixa(p, esquerda, textoEsquerda, x, y, w * 0.62, PANGO_ALIGN_LEFT);
  const double d = Caixa(p, direita, textoDireita, x + w * 0.62, y, w * 0.38, PANGO_ALIGN_RIGHT);
  return y - std::max(e, d) - gap;
}

void Linha(Pagina& p, double x, double y, double w, double espessura) {
  cairo_set_line_width(p.cr, espessura * kPt);
  cairo_move_to(p.cr, x * kPt, Y(p, y));
  cairo_line_to(p.cr, (x + w) * kPt, Y(p, y));
  cairo_stroke(p.cr);
}

double drawFullSeparator(Pagina& p, double x, double y, double espaco, double w) {
  if (p.cr != nullptr) Linha(p, x, y - espaco / 2, w, 0.2);
  return y - espaco;
}

double drawDashedSeparator(Pagina& p, double x, double y, double espaco, double w) {
  if (p.cr != nullptr) {
    const double tracos[] = {2 * kPt, 2 * kPt};
    cairo_set_dash(p.cr, tracos, 2, 0);
    Linha(p, x, y - espaco / 2, w, 0.1);
    cairo_set_dash(p.cr, nullptr, 0, 0);
  }
  return y - espaco;
}

// The QR code as a 512 × 512 one-bit image (4 modules of quiet zone, each pixel taking the
// module it falls on), painted black through that mask as a square of side s, top edge at y.
void DesenharQR(Pagina& p, const QRMatriz& qr, double x, double y, double s) {
  constexpr int kZona = 4;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_A1, kPixelsQR, kPixelsQR);
  cairo_surface_flush(img);
  unsigned char* dados = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  const int total = qr.Lado + 2 * kZona;
  std::array<int, kPixelsQR> modulo{};  // the module of each pixel row/column, -1 in the quiet zone
  for (int i = 0; i < kPixelsQR; ++i) {
    const int m = i * total / kPixelsQR - kZona;
    modulo[i] = (m >= 0 && m < qr.Lado) ? m : -1;
  }
  for (int py = 0; py < kPixelsQR; ++py) {
    auto* linha = reinterpret_cast<std::uint32_t*>(dados + static_cast<std::ptrdiff_t>(py) * stride);
    std::fill(linha, linha + kPixelsQR / 32, 0u);
    if (modulo[py] < 0) continue;
    const std::uint8_t* modulos = qr.Modulos.data() + static_cast<std::size_t>(modulo[py]) * qr.Lado;
    for (int px = 0; px < kPixelsQR; ++px) {
      // A1 pixels fill native 32-bit words from the low bit (little-endian) or the high bit.
      const int bit = std::endian::native == std::endian::little ? (px & 31) : 31 - (px & 31);
      if (modulo[px] >= 0 && modulos[modulo[px]]) linha[px >> 5] |= 1u << bit;
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_pattern_t* mascara = cairo_pattern_create_for_surface(img);
  cairo_pattern_set_filter(mascara, CAIRO_FILTER_NEAREST);
  cairo_save(p.cr);
  cairo_translate(p.cr, x * kPt, Y(p, y));
  const double escala = s * kPt / kPixelsQR;
  cairo_scale(p.cr, escala, escala);
  cairo_mask(p.cr, mascara);
  cairo_restore(p.cr);
  cairo_pattern_destroy(mascara);
  cairo_surface_destroy(img);
}

// ---- The receipt -----------------------------------------------------------------------
// One copy of the receipt, laid out from the cursor y down; returns the final cursor.
double DesenharVia(Pagina& p, const Danfce& d, std::string_view via, double largura, double y) {
  const double x = kMargemEsquerda;
  const double w = largura - 2 * kMargemEsquerda;

  y = drawCenteredTextLine(p, kTitulo, d.Emitente, x, y, kGap, w);
  y = drawCenteredTextLine(p, kPequena, d.Fantasia, x, y, kGap, w);
  y = drawCenteredTextLine(p, kPequena, d.CNPJ, x, y, kGap, w);
  y = drawWrappedCenteredText(p, kPequena, d.Endereco, x, y, kGap, w, kMaxLinhaEndereco);
  y = drawCenteredTextLine(p, kPequena, d.Fone, x, y, kGap, w);
  y = drawCenteredTextLine(p, kPequena, d.IE, x, y, kGap, w);

  y -= kGap;
  y = drawCenteredTextLine(p, kNormal, kTituloDanfce, x, y, kGap, w);
  for (const std::string& aviso : d.Avisos) y = drawCenteredTextLine(p, kForte, aviso, x, y, kGap, w);
  if (d.Cancelada) y = drawCenteredTextLine(p, kForte, "NOTA CANCELADA", x, y, kGap, w);
  y = drawCenteredTextLine(p, kForte, via, x, y, kGap, w);

  y = drawFullSeparator(p, x, y, kEspacoCheio, w);
  y = drawTwoColLine(p, kForte, kForte, "Código  Descrição", "Vl Total", x, y, kGap, w);
  y = drawTextLine(p, kPequena, "Qtde  Un  x  Vl Unitário", x + kRecuoDetalhe, y, kGap, w - kRecuoDetalhe);
  y = drawDashedSeparator(p, x, y, kEspacoTracejado, w);
  for (const ItemDanfce& item : d.Itens) {
    y = drawTwoColLine(p, kNormal, kForte, item.Codigo + "  " + item.Descricao, item.ValorTotal, x, y, kGapNomeItem, w);
    y = drawTextLine(p, kPequena, fmt::format("{} {} x {}", item.Quantidade, item.Unidade, item.ValorUnitario),
                     x + kRecuoDetalhe, y, kGap, w - kRecuoDetalhe);
  }
  y = drawDashedSeparator(p, x, y, kEspacoTracejado, w);

  y = drawTwoColLine(p, kNormal, kNormal, d.QuantidadeItens.Rotulo, d.QuantidadeItens.Valor, x, y, kGap, w);
  for (std::size_t i = 0; i < d.Totais.size(); ++i) {
    const Face face = i + 1 == d.Totais.size() ? kForte : kNormal;  // "Valor a pagar" stands out
    y = drawTwoColLine(p, face, face, d.Totais[i].Rotulo, d.Totais[i].Valor, x, y, kGap, w);
  }

  y = drawFullSeparator(p, x, y, kEspacoCheio, w);
  y = drawTwoColLine(p, kForte, kForte, "FORMA PAGAMENTO", "VALOR PAGO R$", x, y, kGap, w);
  for (const LinhaValor& pag : d.Pagamentos) y = drawTwoColLine(p, kNormal, kNormal, pag.Rotulo, pag.Valor, x, y, kGap, w);

  y = drawFullSeparator(p, x, y, kEspacoCheio, w);
  y = drawCenteredTextLine(p, kNormal, "Consulte pela chave de acesso em:", x, y, kGap, w);
  y = drawCenteredTextLine(p, kPequena, d.UrlConsulta, x, y, kGap, w);
  y = drawCenteredTextLine(p, kPequena, d.Chave, x, y, kGap, w);

  y -= kGap;
  y = drawCenteredTextLine(p, kForte, d.Consumidor, x, y, kGap, w);
  y = drawFullSeparator(p, x, y, kEspacoCheio, w);

  y = drawCenteredTextLine(p, kNormal, d.Identificacao, x, y, kGap, w);
  y = drawCenteredTextLine(p, kNormal, d.Emissao, x, y, kGap, w);
  y = drawCenteredTextLine(p, kNormal, d.Protocolo, x, y, kGap, w);
  y = drawCenteredTextLine(p, kNormal, d.DataAutorizacao, x, y, kGap, w);
  y = drawFullSeparator(p, x, y, kEspacoCheio, w);

  if (p.qr != nullptr) {
    const double s = 0.8 * w;
    if (p.cr != nullptr) DesenharQR(p, *p.qr, x + (w - s) / 2, y, s);
    y -= s + 3;
  }

  y = drawCenteredTextLine(p, kPequena, d.Tributos, x, y, kGap, w);
  if (!d.InfCpl.empty()) {
    y = drawFullSeparator(p, x, y, kEspacoCheio, w);
    y = drawTextLine(p, kPequena, d.InfCpl, x, y, kGap, w);
  }
  return y;
}

// Every copy of the receipt, one below the other on the same roll.
double Desenhar(Pagina& p, const Danfce& d, double largura, double y) {
  for (std::size_t i = 0; i < d.Vias.size(); ++i) {
    if (i > 0) {
      y -= kEspacoEntreVias;
      y = drawFullSeparator(p, kMargemEsquerda, y, kEspacoCheio, largura - 2 * kMargemEsquerda);
      y -= kEspacoEntreVias;
    }
    y = DesenharVia(p, d, d.Vias[i], largura, y);
  }
  return y;
}

cairo_status_t Acrescentar(void* destino, const unsigned char* dados, unsigned int n) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(dados), n);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> GenerateCupomPDF(std::string_view xml, std::string_view papel) {
  if (xml.empty()) return Fail("empty XML data");
  auto nota = LerNotaRecibo(xml);
  if (!nota) return Fail(std::move(nota.error()));
  const Danfce danfce = MontarDanfce(nota->NFe, nota->Prot ? &*nota->Prot : nullptr);

  std::optional<QRMatriz> qr;  // an encoding failure leaves the receipt without QR code
  if (!danfce.QrCode.empty()) {
    if (auto m = CodificarQRCode(danfce.QrCode)) qr = std::move(*m);
  }

  FontMap map;
  if (auto ok = ReservarFontMap(map); !ok) return Fail(std::move(ok.error()));
  Recursos rec;
  CriarRecursos(rec, map.map);

  const double largura = papel == "80mm" ? 80 : 58;
  Pagina pagina{rec.pc, rec.faces, nullptr, kAlturaRascunho, qr ? &*qr : nullptr};

  // Measuring pass: no drawing, only where the cursor ends.
  const double fim = Desenhar(pagina, danfce, largura, kAlturaRascunho - kMargemTopo);
  const double altura = kAlturaRascunho - fim + kMargemBase;

  // Drawing pass on the page that fits: 10 above the first line, 20 below the last.
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Acrescentar, &pdf, largura * kPt, altura * kPt);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  pagina.cr = cr;
  pagina.altura = altura;
  Desenhar(pagina, danfce, largura, altura - kMargemTopo);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return Failf("erro ao gerar PDF: {}", cairo_status_to_string(status));
  return pdf;
}

}  // namespace tucano::receipt
