/*
 * Turns one element of an XML text into its canonical bytes, either hashed with SHA-1 or kept as
 * text. The public entry points first try a single scan over the source; an empty optional from it
 * means "not handled here", and the same input then goes to libxml2, which also supplies the error
 * messages. The scanner keeps a stack of open elements and a cursor, and passes unchanged source
 * bytes on in long spans, rewriting just the constructs whose canonical form differs. Both routes
 * must agree byte for byte, since a digest depends on every character.
 */
#include "function/c14n.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include "function/assinatura.hpp"
#include "core/base64.hpp"
#include "function/openssl_erro.hpp"

namespace tucano::function {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// ---------------------------------------------------------------------------------------
// Single-pass route.

// Canonical bytes go straight into the SHA-1 context, or into a text when one is given.
class Sha1Sink {
 public:
  // The SHA-1 context exists only when no text is given, so DigestBase64 may be called only on a
  // sink built with a null pointer.
  explicit Sha1Sink(std::string* texto) : texto_(texto) {
    if (texto_ == nullptr) {
      md_.reset(EVP_MD_CTX_new());
      EVP_DigestInit_ex(md_.get(), EVP_sha1(), nullptr);
    }
  }
  void Put(std::string_view s) {
    if (texto_ != nullptr) {
      texto_->append(s);
    } else {
      EVP_DigestUpdate(md_.get(), s.data(), s.size());
    }
  }
  // Finalises the context, so it is called once, after the last Put.
  std::string DigestBase64() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_.get(), digest, &n);
    return core::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), n));
  }

 private:
  std::string* texto_;
  MdCtxPtr md_;
};

// Checks the whole text for well-formed UTF-8 and for characters XML 1.0 allows. Once it passes,
// the scanner can treat bytes from 0x80 up as opaque content, because no delimiter it looks for
// can hide inside a multi-byte sequence.
bool utf8Valido(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Holds 0x01 in each byte, so multiplying by 0x20 or 0x80 repeats that value across the word.
  constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;
  while (p < end) {
    if (end - p >= 8) {
      // Eight printable ASCII bytes at a time: no high bit, no byte below 0x20.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Subtracting 0x20 sets the high bit of a byte below it: 0x1F becomes 0xFF, while 0x41
      // becomes 0x21. A borrow from a lower byte may flag a harmless one, which merely costs a
      // step of the slow path below. Tabs and line breaks also land there and are accepted.
      if (((w | ((w - kOnes * 0x20) & ~w)) & (kOnes * 0x80)) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    std::uint32_t cp;
    int extra;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all lie before the end; this keeps p[i] in
    // bounds.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point for each count of continuation bytes, which rejects overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// The characters XML 1.0 allows; a numeric reference such as &#0; is refused through this test.
bool charXML(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Expects a code point already accepted by charXML. For example 0xE9 takes the two-byte branch:
// 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool espaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Character classes of the single-pass route: 1 starts a name, 2 continues a name,
// 4 needs attention inside text.
constexpr std::array<unsigned char, 256> kClasse = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= 3;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= 3;
  for (int c = '0'; c <= '9'; ++c) t[c] |= 2;
  t['_'] |= 3;
  t['.'] |= 2;
  t['-'] |= 2;
  // '<' needs no mark because text runs are cut at it before they are examined.
  for (unsigned char c : {'&', '\r', '>', ']'}) t[c] |= 4;
  return t;
}();
bool inicioNome(char c) { return (kClasse[static_cast<unsigned char>(c)] & 1) != 0; }
bool charNome(char c) { return (kClasse[static_cast<unsigned char>(c)] & 2) != 0; }
bool especialTexto(char c) { return (kClasse[static_cast<unsigned char>(c)] & 4) != 0; }

struct Atributo {
  std::string_view Nome;
  std::string_view Valor;  // decoded and normalised (into the source or a scratch buffer)
};

// Nome points into the source text, so an end tag can be compared with it without a copy.
struct Aberto {
  std::string_view Nome;
  std::uint32_t Padrao;  // default namespace in scope, as an index into the known values
};

// A tag with more attributes is declined and left to libxml2, which lets the attribute buffers
// have a fixed size.
constexpr std::size_t kMaxAtributos = 32;

// Two uses: a signed element's digest (`texto` null: the NF-e namespace declared on it when it
// declares none, its Id required) and an element's canonical bytes as it stands (into `texto`).
class Canonicalizador {
 public:
  Canonicalizador(std::string_view xml, std::string_view tag, std::string* texto = nullptr)
      : s_(xml), tag_(tag), exato_(texto != nullptr), sink_(texto) {}

  // Drives the scan from the declaration to the last byte. A false from any step declines the
  // whole document, and whatever was already sent to the sink is then discarded with it.
  std::optional<ElementoCanonico> Executar() {
    if (!utf8Valido(s_)) return std::nullopt;
    bool raizVista = false;
    if (!declaracao()) return std::nullopt;
    while (p_ < s_.size()) {
      if (s_[p_] == '<') {
        if (p_ + 1 >= s_.size()) return std::nullopt;
        const char n = s_[p_ + 1];
        if (n == '/') {
          if (!fim()) return std::nullopt;
        } else if (n == '!' && !pilha_.empty() && s_.substr(p_, 9) == "<![CDATA[") {
          if (!cdata()) return std::nullopt;
        } else if (n == '!' || n == '?') {
          return std::nullopt;
        } else {
          // A second root element is not well-formed.
          if (pilha_.empty() && raizVista) return std::nullopt;
          raizVista = true;
          if (!inicio()) return std::nullopt;
        }
      } else if (!texto()) {
        return std::nullopt;
      }
    }
    // The scan goes on after the target closes, so a document broken further down is declined too,
    // even though its digest input was complete.
    if (!raizVista || !pilha_.empty() || !concluido_) return std::nullopt;
    if (exato_) return ElementoCanonico{std::move(id_), {}};
    if (id_.empty()) return std::nullopt;
    return ElementoCanonico{std::move(id_), sink_.DigestBase64()};
  }

 private:
  // True from the target's start tag until its end tag. Outside that range constructs are still
  // checked, but nothing is written.
  bool capturando() const { return profundidadeAlvo_ != 0 && !concluido_; }

  bool nome(std::string_view& out) {
    const char* const b = s_.data() + p_;
    const char* const e = s_.data() + s_.size();
    if (b >= e || !inicioNome(*b)) return false;
    const char* q = b + 1;
    while (q < e && charNome(*q)) ++q;
    // A colon also stops the name, and the callers then decline because they expect white space,
    // '=' or the end of the tag. Prefixed names therefore go to libxml2.
    if (q < e && static_cast<unsigned char>(*q) >= 0x80) return false;  // non-ASCII name
    out = std::string_view(b, static_cast<std::size_t>(q - b));
    p_ += out.size();
    return true;
  }

  // Canonical output: source bytes that are already canonical are passed on as one span;
  // a construct whose canonical form differs ends the span and is written transformed.
  void emitir(std::size_t rawInicio, std::size_t rawFim, std::string_view canonico) {
    // Identical bytes leave the span open, so a long run of unchanged markup reaches the sink in
    // one call.
    if (s_.substr(rawInicio, rawFim - rawInicio) == canonico) return;
    // For text a&#62;b the span up to the text goes out first, then a&gt;b, and the next span
    // starts right after the text. Calls must follow source order, or bytes would be lost or
    // repeated.
    sink_.Put(s_.substr(span_, rawInicio - span_));
    sink_.Put(canonico);
    span_ = rawFim;
  }

  void pularEspaco() {
    while (p_ < s_.size() && espaco(s_[p_])) ++p_;
  }

  // Decodes one reference at p_ ('&'), appending its character; false when unsupported.
  bool referencia(std::string& out) {
    const std::size_t semi = s_.find(';', p_);
    // Bounds the reference length, so a stray '&' far from any ';' is declined; the longest code
    // point, &#x10FFFF;, has its ';' 9 bytes after the '&'.
    if (semi == std::string_view::npos || semi - p_ > 12) return false;
    const std::string_view r = s_.substr(p_ + 1, semi - p_ - 1);
    p_ = semi + 1;
    if (r == "amp") out.push_back('&');
    else if (r == "lt") out.push_back('<');
    else if (r == "gt") out.push_back('>');
    else if (r == "quot") out.push_back('"');
    else if (r == "apos") out.push_back('\'');
    else if (r.size() >= 2 && r[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = r[1] == 'x';
      const std::string_view digits = r.substr(hex ? 2 : 1);
      // Seven digits are enough for the highest code point in decimal (1114111) and cannot
      // overflow 32 bits in hexadecimal.
      if (digits.empty() || digits.size() > 7) return false;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (!charXML(cp)) return false;
      appendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }

  // The value at p_ (quoted), with references decoded and white space normalised.
  bool valorAtributo(std::string_view& valor, std::string& scratch) {
    if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return false;
    const char q = s_[p_++];
    const std::size_t fimValor = s_.find(q, p_);
    if (fimValor == std::string_view::npos) return false;
    const std::string_view bruto = s_.substr(p_, fimValor - p_);
    // With nothing to decode or normalise, the value is a view of the source and `scratch` stays
    // untouched.
    if (bruto.find_first_of("&<\t\n\r") == std::string_view::npos) {
      valor = bruto;
      p_ = fimValor + 1;
      return true;
    }
    scratch.clear();
    while (p_ < fimValor) {
      const char c = s_[p_];
      if (c == '<') return false;
      if (c == '&') {
        if (!referencia(scratch) || p_ > fimValor) return false;
        continue;
      }
      // A CR LF pair yields a single space. White space that came from a reference such as &#10;
      // was appended above and stays a real line feed, which the canonical form later writes as
      // &#xA;.
      if (c == '\r' && p_ + 1 < fimValor && s_[p_ + 1] == '\n') ++p_;
      scratch.push_back(espaco(c) ? ' ' : c);
      ++p_;
    }
    p_ = fimValor + 1;
    valor = scratch;
    return true;
  }

  // Gives equal namespace values the same index, so scopes are compared as integers. The list is
  // searched linearly, and a new value is added at the end.
  std::uint32_t indiceNs(std::string_view v) {
    for (std::size_t i = 0; i < ns_.size(); ++i) {
      if (ns_[i] == v) return static_cast<std::uint32_t>(i);
    }
    ns_.emplace_back(v);
    return static_cast<std::uint32_t>(ns_.size() - 1);
  }

  // Reads a whole start tag or empty-element tag, works out its default namespace, recognises the
  // target and, while capturing, writes the canonical tag. The element is pushed in both cases, so
  // fechar always has an entry to pop.
  bool inicio() {
    const std::size_t tagInicio = p_;
    ++p_;
    std::string_view n;
    if (!nome(n) || p_ >= s_.size()) return false;
    std::size_t nAttrs = 0;
    const std::string_view* proprio = nullptr;
    for (;;) {
      const std::size_t antes = p_;
      pularEspaco();
      if (p_ >= s_.size()) return false;
      if (s_[p_] == '>' || s_[p_] == '/') break;
      if (p_ == antes) return false;  // attributes must be separated by white space
      if (nAttrs == kMaxAtributos) return false;
      Atributo& a = attrs_[nAttrs];
      if (!nome(a.Nome)) return false;
      pularEspaco();
      if (p_ >= s_.size() || s_[p_] != '=') return false;
      ++p_;
      pularEspaco();
      // Each attribute has its own scratch buffer, because the decoded values must all stay valid
      // until the tag has been written.
      if (!valorAtributo(a.Valor, scratch_[nAttrs])) return false;
      // A repeated attribute name is not well-formed XML.
      for (std::size_t i = 0; i < nAttrs; ++i) {
        if (attrs_[i].Nome == a.Nome) return false;
      }
      ++nAttrs;
    }
    const std::span<const Atributo> attrs(attrs_.data(), nAttrs);
    bool vazio = false;
    if (s_[p_] == '/') {
      if (p_ + 1 >= s_.size() || s_[p_ + 1] != '>') return false;
      vazio = true;
      p_ += 2;
    } else {
      ++p_;
    }
    for (const auto& a : attrs) {
      if (a.Nome == "xmlns") proprio = &a.Valor;
    }

    const std::uint32_t herdado = pilha_.empty() ? 0 : pilha_.back().Padrao;
    Aberto el{n, proprio != nullptr ? indiceNs(*proprio) : herdado};
    bool apice = false;
    // The target depth is never reset, so later or nested elements with the same name are treated
    // as ordinary content.
    if (profundidadeAlvo_ == 0 && n == tag_) {
      apice = true;
      // The element is not on the stack yet, hence the plus one: a root target has depth 1.
      profundidadeAlvo_ = pilha_.size() + 1;
      span_ = tagInicio;
      if (proprio == nullptr && !exato_) {
        // Declaring the NF-e namespace over another inherited default namespace is left to
        // libxml2, whose tree keeps the descendants in the inherited one.
        const std::uint32_t nfe = indiceNs(kNFeNamespace);
        if (herdado != 0 && herdado != nfe) return false;
        el.Padrao = nfe;
      }
      for (const auto& a : attrs) {
        // Copied, because the view may point into a scratch buffer that the next tag overwrites.
        if (a.Nome == "Id") id_ = a.Valor;
      }
    }
    // No ancestor of the target is part of the output, so a namespace it inherits has not been
    // rendered yet and must appear on it. For infNFe inside a root that declares the NF-e
    // namespace, this writes xmlns on infNFe but not on its children.
    const std::uint32_t renderizado = apice ? 0 : herdado;
    // A bare tag without inner spaces is already canonical: <ide> has 5 bytes, the name's 3 plus
    // 2. This skips building a copy for the commonest tags.
    const bool jaCanonica = nAttrs == 0 && !vazio && el.Padrao == renderizado && p_ - tagInicio == n.size() + 2;
    if (capturando() && !jaCanonica) {
      out_.clear();
      out_.push_back('<');
      out_.append(n);
      if (el.Padrao != renderizado) {
        out_.append(" xmlns=\"");
        EscaparAtributoC14N(out_, ns_[el.Padrao]);
        out_.push_back('"');
      }
      ordem_.clear();
      for (const auto& a : attrs) {
        if (a.Nome != "xmlns") ordem_.push_back(&a);
      }
      // Canonical order puts the namespace declaration first and then sorts the attributes.
      // Without prefixes, comparing names byte by byte is enough.
      std::sort(ordem_.begin(), ordem_.end(), [](const Atributo* x, const Atributo* y) { return x->Nome < y->Nome; });
      for (const Atributo* a : ordem_) {
        out_.push_back(' ');
        out_.append(a->Nome);
        out_.append("=\"");
        EscaparAtributoC14N(out_, a->Valor);
        out_.push_back('"');
      }
      out_.push_back('>');
      // Canonical XML has no empty-element tags, so <a/> becomes <a></a>.
      if (vazio) out_.append("</").append(n).push_back('>');
      emitir(tagInicio, p_, out_);
    }
    pilha_.push_back(el);
    if (vazio) fechar();
    return true;
  }

  bool fim() {
    const std::size_t tagInicio = p_;
    p_ += 2;
    std::string_view n;
    if (!nome(n)) return false;
    pularEspaco();
    if (p_ >= s_.size() || s_[p_] != '>') return false;
    ++p_;
    // Each end tag must match the innermost open element.
    if (pilha_.empty() || pilha_.back().Nome != n) return false;
    // A clean end tag has the name's length plus 3; anything longer, such as </ide >, contains
    // white space that must be dropped.
    if (capturando() && p_ - tagInicio != n.size() + 3) {
      out_.assign("</").append(n).push_back('>');
      emitir(tagInicio, p_, out_);
    }
    fechar();
    return true;
  }

  // Pops the element whose end tag (or empty-element tag) was just read.
  void fechar() {
    // Runs before the pop, while the stack size still equals the target's depth. The cursor is
    // already past the end tag, so this last span includes it.
    if (capturando() && pilha_.size() == profundidadeAlvo_) {
      sink_.Put(s_.substr(span_, p_ - span_));
      concluido_ = true;
    }
    pilha_.pop_back();
  }

  bool texto() {
    // Without another '<' the text reaches the end of the document, where the open stack or the
    // white-space rule settles the result.
    const std::size_t lt = std::min(s_.find('<', p_), s_.size());
    if (pilha_.empty()) {
      // Outside the root only white space may appear.
      for (; p_ < lt; ++p_) {
        if (!espaco(s_[p_])) return false;
      }
      return true;
    }
    const std::string_view t = s_.substr(p_, lt - p_);
    // Most text needs no change and stays part of the current span.
    if (std::none_of(t.begin(), t.end(), especialTexto)) {
      p_ = lt;
      return true;
    }
    // XML forbids this sequence in character data.
    if (t.find("]]>") != std::string_view::npos) return false;
    const std::size_t textoInicio = p_;
    out_.clear();
    while (p_ < lt) {
      const char c = s_[p_];
      if (c == '&') {
        dec_.clear();
        // References are decoded even outside the target, so that an unknown entity anywhere
        // declines the document.
        if (!referencia(dec_) || p_ > lt) return false;
        // Decoding and escaping again gives one spelling for each character: &#38; becomes &amp;,
        // &quot; becomes a plain quote and &#13; becomes &#xD;.
        for (char d : dec_) escaparTexto(d);
        continue;
      }
      if (c == '\r') {
        if (p_ + 1 < lt && s_[p_ + 1] == '\n') ++p_;
        out_.push_back('\n');
      } else {
        escaparTexto(c);
      }
      ++p_;
    }
    if (capturando()) emitir(textoInicio, lt, out_);
    return true;
  }

  // An XML declaration at the very start is not part of the canonical form; one that names an
  // encoding other than UTF-8 is left to libxml2. True when there is none.
  bool declaracao() {
    // White space must follow the five letters, so <?xml-stylesheet is not taken for a
    // declaration; the main loop then declines it as a processing instruction.
    if (!s_.starts_with("<?xml") || s_.size() < 6 || !espaco(s_[5])) return true;
    const std::size_t fim = s_.find("?>");
    if (fim == std::string_view::npos) return false;
    const std::string_view decl = s_.substr(0, fim);
    if (const std::size_t enc = decl.find("encoding"); enc != std::string_view::npos) {
      const std::size_t q = decl.find_first_of("\"'", enc);
      if (q == std::string_view::npos || q + 6 > decl.size()) return false;
      std::string nome(decl.substr(q + 1, 5));
      for (char& c : nome) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The closing quote must come right after the five characters, so a longer name that merely
      // begins with UTF-8 is declined.
      if (nome != "UTF-8" || q + 6 >= decl.size() || decl[q + 6] != decl[q]) return false;
    }
    p_ = fim + 2;
    return true;
  }

  // A CDATA section is text: its canonical form is the text escaped, line ends normalised.
  bool cdata() {
    const std::size_t inicio = p_;
    // The search starts after the 9 characters of the opening marker.
    const std::size_t fim = s_.find("]]>", inicio + 9);
    if (fim == std::string_view::npos) return false;
    p_ = fim + 3;
    if (!capturando()) return true;
    out_.clear();
    for (std::size_t i = inicio + 9; i < fim; ++i) {
      const char c = s_[i];
      if (c == '\r') {
        if (i + 1 < fim && s_[i + 1] == '\n') ++i;
        out_.push_back('\n');
      } else {
        escaparTexto(c);
      }
    }
    // The markers disappear from the output: <![CDATA[a<b]]> is written as a&lt;b.
    emitir(inicio, p_, out_);
    return true;
  }

  // Appends to out_. Callers turn raw carriage returns into line feeds first, so the '\r' case
  // serves those that came from a character reference. Quotes need no escape in text.
  void escaparTexto(char c) {
    switch (c) {
      case '&': out_ += "&amp;"; break;
      case '<': out_ += "&lt;"; break;
      case '>': out_ += "&gt;"; break;
      case '\r': out_ += "&#xD;"; break;
      default: out_.push_back(c);
    }
  }

  // A view: the source must outlive this object, since names, values and spans point into it.
  std::string_view s_;
  std::string_view tag_;
  bool exato_;
  std::size_t p_ = 0;
  std::vector<Aberto> pilha_;
  // Starts with one entry, so that index 0 is taken before any declaration is read.
  std::vector<std::string> ns_{std::string()};  // index 0: no default namespace
  std::array<Atributo, kMaxAtributos> attrs_;
  std::array<std::string, kMaxAtributos> scratch_;
  std::vector<const Atributo*> ordem_;
  std::size_t span_ = 0;              // start of the canonical bytes not yet digested
  std::size_t profundidadeAlvo_ = 0;  // depth of the signed element (1 = root), 0 before it
  bool concluido_ = false;
  std::string id_;
  // Reused buffers: out_ holds the construct being rewritten, dec_ a single decoded reference.
  std::string out_, dec_;
  Sha1Sink sink_;
};

// ---------------------------------------------------------------------------------------
// libxml2 route.

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ParserCtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Parses into a tree the caller owns. Network access is off and libxml2 prints nothing; the
// message comes from the context's last error, which has to be copied before the context is freed.
Result<std::unique_ptr<xmlDoc, DocFree>> lerXML(std::string_view xml) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Fail("sem memória para o leitor de XML");
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError& e = ctxt->lastError;
    std::string msg = e.message != nullptr ? e.message : "documento inválido";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return Failf("XML inválido na linha {}: {}", e.line, msg);
  }
  return std::unique_ptr<xmlDoc, DocFree>(doc);
}

// Walks the tree in document order without recursion, so deep nesting does not use up the stack.
// Names are compared without their prefix, and a null start gives null.
xmlNode* primeiroElemento(xmlNode* node, std::string_view tag) {
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && tag == reinterpret_cast<const char*>(node->name)) return node;
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent;
    if (node != nullptr) node = node->next;
  }
  return nullptr;
}

// Looks at the element's own declarations; an inherited default namespace does not count.
bool temXmlnsPadrao(const xmlNode* el) {
  for (const xmlNs* ns = el->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->prefix == nullptr) return true;
  }
  return false;
}

// The document subset of the signed element: the element, its attributes and namespace
// nodes, and everything below it. Namespace nodes are judged by the element that holds them.
int dentroDoElemento(void* target, xmlNode* node, xmlNode* parent) {
  // A namespace node has no link to its owner, so the test starts from the parent that libxml2
  // passes in.
  const xmlNode* n = (node == nullptr || node->type == XML_NAMESPACE_DECL) ? parent : node;
  for (; n != nullptr; n = n->parent) {
    if (n == target) return 1;
  }
  return 0;
}

int escreverNoDigest(void* ctx, const char* buf, int len) {
  // A negative result makes the output buffer report an error, which the caller sees when it
  // checks the return codes.
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), buf, static_cast<std::size_t>(len)) ? len : -1;
}

int escreverNaString(void* ctx, const char* buf, int len) {
  static_cast<std::string*>(ctx)->append(buf, static_cast<std::size_t>(len));
  return len;
}

}  // namespace

// '>' stays as it is in attribute values, unlike in text. Tabs and line breaks are written as
// references, because a parser would otherwise turn them into spaces.
void EscaparAtributoC14N(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c);
    }
  }
}

std::optional<ElementoCanonico> CanonicalizarRapido(std::string_view xml, std::string_view tag) {
  return Canonicalizador(xml, tag).Executar();
}

Result<ElementoCanonico> CanonicalizarLibxml(std::string_view xml, std::string_view tag) {
  auto doc = lerXML(xml);
  if (!doc) return Fail(Error::Wrap(std::move(doc.error()), "erro ao ler XML"));
  xmlNode* el = primeiroElemento(xmlDocGetRootElement(doc->get()), tag);
  if (el == nullptr) return Failf("tag de referência '{}' para assinatura não encontrada", tag);
  // Adds the declaration to the parsed tree, so the canonicaliser renders it as if it had been in
  // the source. The constant views a string literal, which makes data() zero-terminated as libxml2
  // needs.
  if (!temXmlnsPadrao(el)) xmlNewNs(el, reinterpret_cast<const xmlChar*>(kNFeNamespace.data()), nullptr);

  xmlChar* id = xmlGetProp(el, reinterpret_cast<const xmlChar*>("Id"));
  if (id == nullptr) return Failf("erro ao assinar XML: o elemento '{}' não tem o atributo Id", tag);
  ElementoCanonico out;
  out.Id = reinterpret_cast<const char*>(id);
  // xmlGetProp returns an allocated copy that the caller must release, so it is freed once Id has
  // been filled.
  xmlFree(id);

  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md || !EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr)) {
    return Fail(Error::Wrap(Error(OpenSSLErrors("falha no SHA-1")), "erro ao assinar XML"));
  }
  // No close callback is given, so the digest context remains owned by `md`.
  xmlOutputBuffer* buf = xmlOutputBufferCreateIO(escreverNoDigest, nullptr, md.get(), nullptr);
  if (buf == nullptr) return Fail("erro ao assinar XML: sem memória para a canonicalização");
  const int rc = xmlC14NExecute(doc->get(), dentroDoElemento, el, XML_C14N_1_0, nullptr, 0, buf);
  // Closing flushes what is still buffered into the digest, so it must come before the final step.
  // It also frees the buffer, which is why both codes are checked afterwards.
  const int closed = xmlOutputBufferClose(buf);
  if (rc < 0 || closed < 0) return Fail("erro ao assinar XML: falha na canonicalização do elemento assinado");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(md.get(), digest, &n);
  out.DigestValue = core::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), n));
  return out;
}

Result<ElementoCanonico> CanonicalizarElemento(std::string_view xml, std::string_view tag) {
  if (auto rapido = CanonicalizarRapido(xml, tag)) return std::move(*rapido);
  return CanonicalizarLibxml(xml, tag);
}

std::optional<std::string> CanonicoRapido(std::string_view xml, std::string_view tag) {
  std::string out;
  // On a decline the partly written text is dropped.
  if (!Canonicalizador(xml, tag, &out).Executar()) return std::nullopt;
  return out;
}

Result<std::string> CanonicoDoElemento(std::string_view xml, std::string_view tag) {
  if (auto rapido = CanonicoRapido(xml, tag)) return std::move(*rapido);
  return CanonicoLibxml(xml, tag);
}

Result<std::string> CanonicoLibxml(std::string_view xml, std::string_view tag) {
  auto doc = lerXML(xml);
  if (!doc) return Fail(Error::Wrap(std::move(doc.error()), "erro ao ler XML"));
  xmlNode* el = primeiroElemento(xmlDocGetRootElement(doc->get()), tag);
  if (el == nullptr) return Failf("elemento '{}' não encontrado", tag);
  std::string out;
  xmlOutputBuffer* buf = xmlOutputBufferCreateIO(escreverNaString, nullptr, &out, nullptr);
  if (buf == nullptr) return Fail("sem memória para a canonicalização");
  const int rc = xmlC14NExecute(doc->get(), dentroDoElemento, el, XML_C14N_1_0, nullptr, 0, buf);
  // `out` is complete only after this flush.
  const int closed = xmlOutputBufferClose(buf);
  if (rc < 0 || closed < 0) return Failf("falha na canonicalização do elemento '{}'", tag);
  return out;
}

}  // namespace tucano::function
