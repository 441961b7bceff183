/*
 * Tests the checks that ConferirPreEnvio runs on a note before it is sent, and the rule table that
 * RegrasPreEnvio returns. A case starts from a fresh Base() note, which gives no finding one
 * minute after emission, applies its change, and compares the findings with the rejection codes or
 * texts expected. The current time is an argument, kEmissao plus an offset, so results do not
 * depend on the clock. A change to a field that is part of the access key needs the key rebuilt
 * too, or the key rules add findings of their own.
 */
#include "function/pre_envio.hpp"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "function/access_key.hpp"
#include "function/homologacao.hpp"
#include "model/xml.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::function {
namespace {

using std::chrono::minutes;
using std::chrono::sys_seconds;

// 2026-12-16T10:30:00-03:00, the emission instant of the base note.
constexpr sys_seconds kEmissao{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{13} +
                               minutes{30}};

// The sample note as the authority would accept it in homologation at kEmissao + 1 minute:
// its texts are the homologation markers and its key is the one of its fields.
model::InfNFe Base() {
  auto n = model::FromXML<model::InfNFe>(
      testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
  EXPECT_TRUE(n) << n.error().Message();
  // The date has to be set before PreencherChave runs, because the key carries its year and month:
  // December 2026 becomes 2612.
  n->Ide->DhEmi = "2026-12-16T10:30:00-03:00";
  // This text and the recipient's name below are what rules 373 and 598 ask for in homologation;
  // with other values the cases would report those codes on top of their own.
  n->Det[0].Prod->XProd = kXProdHomologacao;
  n->Dest->XNome = kXNomeHomologacao;
  EXPECT_TRUE(PreencherChave(*n));
  // The dereferenced result is an lvalue, so without the move the whole note would be copied.
  return std::move(*n);
}

// The key of the note with `texto` at position `pos` (0-based) and its check digit made right
// again, so that only the part changed disagrees with the fields.
void TrocarNaChave(model::InfNFe& n, std::size_t pos, const std::string& texto) {
  // Id is "NFe" followed by the 44 digits, so dropping three characters makes pos count from the
  // first digit of the key.
  std::string chave = n.Id.substr(3);
  chave.replace(pos, texto.size(), texto);
  // The digit is computed over the first 43 digits, after the replacement. With 87654321 at
  // position 35 the key ends in 876543215, where the last 5 is the new digit.
  chave = chave.substr(0, 43) + *DigVerificador(chave.substr(0, 43), 9);
  n.Id = "NFe" + chave;
  // cDV has to follow the new digit, otherwise the rule comparing it with the key would add a 502
  // that has nothing to do with the part under test.
  n.Ide->CDV = chave.substr(43);
}

// Keeps the order and the duplicates of the findings, so a comparison also fixes how often a code
// is reported: series and number both wrong give 502 twice.
std::vector<std::string> Codigos(const std::vector<Rejeicao>& achados) {
  std::vector<std::string> c;
  for (const Rejeicao& r : achados) c.push_back(r.CStat);
  return c;
}

// The window rows sit on both sides of the limits: 5 minutes late and 4 minutes early pass, 10
// minutes either way gives 704 or 703, and lateness is not held against offline emission or model
// 55. The key rows use 0-based offsets into the 44 digits: cUF at 0, year and month at 2, CNPJ at
// 6, series at 22, number at 25, tpEmis at 34, cNF at 35 and the check digit at 43.
TEST(ConferirPreEnvio, EachRuleWithTheAuthoritysCode) {
  struct Caso {
    std::string nome;
    std::function<void(model::InfNFe&)> mudar;
    // An empty list means the note is accepted, while a list holding one empty string means a
    // warning that has no rejection code.
    std::vector<std::string> codigos;
    minutes depois{1};        // agora = kEmissao + depois
    bool refazerChave = false;  // the change touches a field of the key: build the key again
  } casos[] = {
      {"nota aceita", [](model::InfNFe&) {}, {}},
      // emission-time window
      {"NFC-e on-line 10 minutos atrasada", [](model::InfNFe&) {}, {"704"}, minutes{10}},
      {"NFC-e on-line 5 minutos atrasada", [](model::InfNFe&) {}, {}, minutes{5}},
      {"NFC-e offline 10 minutos atrasada", [](model::InfNFe& n) { n.Ide->TpEmis = "9"; }, {}, minutes{10}, true},
      {"NF-e modelo 55 atrasada", [](model::InfNFe& n) { n.Ide->Mod = "55"; }, {}, minutes{60}, true},
      {"emissão 10 minutos no futuro", [](model::InfNFe&) {}, {"703"}, minutes{-10}},
      {"emissão 4 minutos no futuro", [](model::InfNFe&) {}, {}, minutes{-4}},
      // the key against the fields
      {"cUF da chave", [](model::InfNFe& n) { TrocarNaChave(n, 0, "35"); }, {"502"}},
      {"mês da chave", [](model::InfNFe& n) { TrocarNaChave(n, 4, "11"); }, {"561"}},
      {"CNPJ da chave", [](model::InfNFe& n) { TrocarNaChave(n, 6, "11222333000181"); }, {"502"}},
      {"série e número da chave", [](model::InfNFe& n) { TrocarNaChave(n, 22, "002000000124"); }, {"502", "502"}},
      {"tpEmis da chave", [](model::InfNFe& n) { TrocarNaChave(n, 34, "9"); }, {"502"}},
      {"cNF da chave", [](model::InfNFe& n) { TrocarNaChave(n, 35, "87654321"); }, {"562"}},
      {"nNF mudado depois da chave", [](model::InfNFe& n) { n.Ide->NNF = "124"; }, {"502"}},
      {"dígito da chave", [](model::InfNFe& n) { n.Id.back() = '0'; }, {"236", "502"}},
      {"cDV diferente da chave", [](model::InfNFe& n) { n.Ide->CDV = "0"; }, {"502"}},
      {"Id sem NFe", [](model::InfNFe& n) { n.Id = "ID" + n.Id.substr(3); }, {"227"}},
      // homologation texts
      {"primeiro item em homologação", [](model::InfNFe& n) { n.Det[0].Prod->XProd = "CAFE"; }, {"373"}},
      {"destinatário em homologação", [](model::InfNFe& n) { n.Dest->XNome = "MARIA"; }, {"598"}},
      {"sem destinatário em homologação", [](model::InfNFe& n) { n.Dest.reset(); }, {}},
      {"produção não pede os textos",
       [](model::InfNFe& n) {
         // tpAmb is not part of the key, so this row leaves refazerChave false.
         n.Ide->TpAmb = "1";
         n.Det[0].Prod->XProd = "CAFE";
         n.Dest->XNome = "MARIA";
       },
       {}},
      // totals
      {"vProd do total", [](model::InfNFe& n) { n.Total->ICMSTot->VProd = "81.93"; }, {"564", "610"}},
      {"vNF do total", [](model::InfNFe& n) { n.Total->ICMSTot->VNF = "81.00"; }, {"610", "866"}},
      {"vNF sem descontar vICMSDeson",
       [](model::InfNFe& n) { n.Total->ICMSTot->VICMSDeson = "1.00"; },
       {}},
      {"vDesc de um item fora do total", [](model::InfNFe& n) { n.Det[1].Prod->VDesc = "1.00"; }, {"537"}},
      {"vBC do ICMS", [](model::InfNFe& n) { n.Total->ICMSTot->VBC = "80.00"; }, {"531"}},
      {"vICMS", [](model::InfNFe& n) { n.Total->ICMSTot->VICMS = "15.98"; }, {"532"}},
      {"vBCIBSCBS", [](model::InfNFe& n) { n.Total->IBSCBSTot->VBCIBSCBS = "81.90"; }, {"1076"}},
      {"vIBSUF", [](model::InfNFe& n) { n.Total->IBSCBSTot->GIBS->GIBSUF->VIBSUF = "0.09"; }, {"1080"}},
      {"vIBSMun", [](model::InfNFe& n) { n.Total->IBSCBSTot->GIBS->GIBSMun->VIBSMun = "0.01"; }, {"1084"}},
      {"vIBS", [](model::InfNFe& n) { n.Total->IBSCBSTot->GIBS->VIBS = "0.07"; }, {"1085"}},
      {"vCBS", [](model::InfNFe& n) { n.Total->IBSCBSTot->GCBS->VCBS = "0.75"; }, {"1091"}},
      {"IBSCBSTot ausente", [](model::InfNFe& n) { n.Total->IBSCBSTot.reset(); }, {"1119"}},
      {"IBSCBSTot sem itens com IBS/CBS",
       [](model::InfNFe& n) {
         // CRT 1 keeps rule 1115 of the regular regime out of the result, so that 1118 is reported
         // for the leftover total group alone.
         n.Emit->CRT = "1";
         for (auto& d : n.Det) d.Imposto->IBSCBS.reset();
       },
       {"1118"}},
      // payments and change
      {"pagamentos menores que vNF", [](model::InfNFe& n) { n.Pag->DetPag[0].VPag = "40.00"; }, {"865"}},
      {"sem pagamento (tPag 90)",
       [](model::InfNFe& n) {
         // The second payment has to go as well, or its 31.92 would stay in the sum of vPag.
         n.Pag->DetPag.resize(1);
         n.Pag->DetPag[0] = model::DetPag{};
         // With tPag 90 the zero sum is not held against vNF 81.92, so no 865 is expected.
         n.Pag->DetPag[0].TPag = "90";
         n.Pag->DetPag[0].VPag = "0.00";
       },
       {}},
      {"troco ausente", [](model::InfNFe& n) { n.Pag->DetPag[0].VPag = "60.00"; }, {"866"}},
      {"troco incorreto",
       [](model::InfNFe& n) {
         // 60.00 plus the 31.92 of the other payment makes 91.92, which less vNF 81.92 leaves
         // 10.00 of change; 5.00 is therefore refused and the next row's 10.00 passes.
         n.Pag->DetPag[0].VPag = "60.00";
         n.Pag->VTroco = "5.00";
       },
       {"869"}},
      {"troco certo",
       [](model::InfNFe& n) {
         n.Pag->DetPag[0].VPag = "60.00";
         n.Pag->VTroco = "10.00";
       },
       {}},
      // NFC-e: operation and consumer
      {"CFOP interestadual num item", [](model::InfNFe& n) { n.Det[1].Prod->CFOP = "6102"; }, {"725"}},
      {"CFOP de entrada na NF-e 55 não é da NFC-e",
       [](model::InfNFe& n) {
         // The model is part of the key, hence the rebuild asked for at the end of this row. It
         // also takes the note out of rule 725, so the CFOP refused in the row above passes.
         n.Ide->Mod = "55";
         n.Det[1].Prod->CFOP = "6102";
       },
       {},
       minutes{1},
       true},
      {"NFC-e de entrada", [](model::InfNFe& n) { n.Ide->TpNF = "0"; }, {"706"}},
      {"NFC-e interestadual", [](model::InfNFe& n) { n.Ide->IdDest = "2"; }, {"707"}},
      {"NFC-e fora do consumidor final", [](model::InfNFe& n) { n.Ide->IndFinal = "0"; }, {"716"}},
      {"NFC-e pela internet", [](model::InfNFe& n) { n.Ide->IndPres = "2"; }, {"717"}},
      {"NFC-e com entrega a domicílio", [](model::InfNFe& n) { n.Ide->IndPres = "4"; }, {}},
      {"IE do consumidor", [](model::InfNFe& n) { n.Dest->IE = "9012345678"; }, {"729"}},
      {"consumidor contribuinte", [](model::InfNFe& n) { n.Dest->IndIEDest = "1"; }, {"789"}},
      {"consumidor com CNPJ (aviso)",
       [](model::InfNFe& n) {
         // The CPF is cleared so that the CNPJ is the recipient's only document.
         n.Dest->CPF.clear();
         n.Dest->CNPJ = "11222333000181";
       },
       {""}},
      // IBS/CBS of the regular regime
      {"regime normal sem IBS/CBS",
       [](model::InfNFe& n) {
         // One 1115 is expected for the whole note, not one for each item. The total group goes
         // too, since left alone it would bring in 1118.
         for (auto& d : n.Det) d.Imposto->IBSCBS.reset();
         n.Total->IBSCBSTot.reset();
       },
       {"1115"}},
      {"Simples Nacional sem IBS/CBS",
       [](model::InfNFe& n) {
         n.Emit->CRT = "1";
         for (auto& d : n.Det) d.Imposto->IBSCBS.reset();
         n.Total->IBSCBSTot.reset();
       },
       {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    model::InfNFe n = Base();
    c.mudar(n);
    // The rebuild comes after the change so that the key is made from the new fields. Rows that
    // leave the flag false either touch no field of the key or want the disagreement, as nNF 124
    // does with its 502.
    if (c.refazerChave) {
      ASSERT_TRUE(PreencherChave(n));
    }
    const auto achados = ConferirPreEnvio(n, kEmissao + c.depois);
    EXPECT_EQ(Codigos(achados), c.codigos);
    for (const Rejeicao& r : achados) EXPECT_FALSE(r.Detalhe.empty());
    // A refusal is expected unless the list is empty or holds just the warning's empty code.
    EXPECT_EQ(TemRecusa(achados), !c.codigos.empty() && c.codigos != std::vector<std::string>{""});
  }
}

// The texts count from 1 where the code counts from 0: offset 35 of the key is shown as positions
// 36 to 43, and Det[0] and Det[2] as items 1 and 3. Both wrong CFOPs are gathered into a single
// finding.
TEST(ConferirPreEnvio, TheDetailSaysWhatAndByHowMuch) {
  struct Caso {
    std::string nome;
    std::function<void(model::InfNFe&)> mudar;
    minutes depois;
    std::string texto;
  } casos[] = {
      {"atraso", [](model::InfNFe&) {}, minutes{10},
       "704 - Rejeição: NFC-e com Data-Hora de emissão atrasada (dhEmi 2026-12-16T10:30:00-03:00 foi há 10 minuto(s); "
       "uma NFC-e não transmitida em até 5 minutos da emissão deve ser emitida em contingência offline (tpEmis 9))"},
      {"cNF", [](model::InfNFe& n) { TrocarNaChave(n, 35, "87654321"); }, minutes{1},
       "562 - Rejeição: Código Numérico informado na Chave de Acesso difere do Código Numérico da NF-e (chave "
       "41261212345678000195650010000001231876543215: cNF na chave (posições 36 a 43) é 87654321, na nota é "
       "12345678)"},
      {"troco", [](model::InfNFe& n) { n.Pag->DetPag[0].VPag = "60.00"; }, minutes{1},
       "866 - Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota (a "
       "soma de vPag é 91.92, maior que vNF 81.92, e vTroco não foi informado (deveria ser 10.00))"},
      {"CFOP", [](model::InfNFe& n) { n.Det[0].Prod->CFOP = "1102"; n.Det[2].Prod->CFOP = "6102"; }, minutes{1},
       "725 - Rejeição: NFC-e com CFOP inválido (itens 1, 3: CFOP 1102, 6102; a NFC-e só admite operações internas de "
       "saída (CFOP 5xxx))"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    model::InfNFe n = Base();
    c.mudar(n);
    const auto achados = ConferirPreEnvio(n, kEmissao + c.depois);
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(TextoRejeicao(achados[0]), c.texto);
  }
}

TEST(ConferirPreEnvio, AmountsRoundToCentsAndOddTextsAreLeftToTheSchema) {
  model::InfNFe n = Base();
  n.Det[0].Prod->VProd = "37.795";  // rounds to 37.80
  // Trailing zeros must not matter: read as 31.92 it keeps the payments equal to vNF, so neither
  // 865 nor 866 appears.
  n.Pag->DetPag[1].VPag = "31.9200";
  EXPECT_EQ(Codigos(ConferirPreEnvio(n, kEmissao + minutes{1})), std::vector<std::string>{});
  n.Ide->DhEmi = "ontem";  // unreadable: no window, and the key's AAMM cannot be rebuilt
  // Sixty minutes would give 704 with a readable date, so the empty list shows that the date rules
  // are skipped.
  EXPECT_EQ(Codigos(ConferirPreEnvio(n, kEmissao + minutes{60})), std::vector<std::string>{});
}

TEST(RegrasPreEnvio, OneCodePerRuleAndTheAuthoritysWording) {
  std::set<std::string_view> codigos;
  for (const RegraPreEnvio& r : RegrasPreEnvio()) {
    SCOPED_TRACE(r.Conferencia);
    // insert returns false for a code already in the set, so two rules sharing a code fail here,
    // the empty code included.
    EXPECT_TRUE(codigos.insert(r.CStat).second);
    EXPECT_TRUE(r.Aviso || r.XMotivo.starts_with("Rejeição: "));
  }
}

}  // namespace
}  // namespace tucano::function
