// The issue workflows and the operation controllers against a stand-in authority on loopback.
#include "controller/enviar_nfce.hpp"

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "controller/operacoes_sefaz.hpp"
#include "function/armazenamento.hpp"
#include "model/xml.hpp"
#include "services/assinar_xml.hpp"
#include "services/envia_xml.hpp"
#include "services/desfecho.hpp"
#include "services/gerar_xml_destinatario.hpp"
#include "services/pre_envio.hpp"
#include "support/agora.hpp"
#include "support/sefaz_fake.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::controller {
namespace {

namespace fs = std::filesystem;
using testing::LerArquivo;
using testing::ModoAutorizacao;
using testing::SefazFake;

// Gives each test its own directory, a fake authority working in it and a configuration tied to
// both. Stdout is captured from SetUp to TearDown, so a test that prints shows its output only
// when it fails.
class Emissao : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tucano-emissao-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own mutable buffer, and
    // t holds the real path only after this call.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    fake_ = std::make_unique<SefazFake>(dir_);
    // The configuration comes from the fake, so it must be taken again whenever a test replaces
    // fake_.
    cfg_ = fake_->Config(dir_);
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override {
    const std::string saida = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << saida;  // the failure messages were captured with it
    // The fake goes before the directory it was built on is removed.
    fake_.reset();
    fs::remove_all(dir_);
  }
  // Files are kept per issuer, under the CNPJ of the sample note; a different sample would need
  // this folder name changed here and in Dest.
  std::string Log(const std::string& nome) const { return (dir_ / "log" / "12345678000195" / nome).string(); }
  std::string Dest(const std::string& chave) const {
    return (dir_ / "dest" / "12345678000195" / (chave + "-nfce.xml")).string();
  }
  // Gives the sample note with a fresh emission time and, if asked, one piece of text replaced.
  // Only the first match changes, and de must occur in the note: otherwise find gives npos and
  // replace throws.
  static std::string Amostra(const std::string& de = {}, const std::string& para = {}) {
    std::string in = testing::ComDhEmiAgora(LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"));
    if (!de.empty()) in.replace(in.find(de), de.size(), para);
    return in;
  }
  services::NotaAssinada Assinar() {
    auto r = services::AssinarXML(Amostra(), cfg_);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(r.has_value());
    return *r;
  }

  fs::path dir_;
  // Held by pointer so that a test can put in a new authority halfway, with no recorded requests
  // and no known notes.
  std::unique_ptr<SefazFake> fake_;
  config::ConfigNfce cfg_;
};

TEST_F(Emissao, AuthorisedNoteIsStoredForTheRecipient) {
  const auto nota = Assinar();
  auto r = EnviarNFCe(nota.XML, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "100");
  const std::string dest = LerArquivo(Dest(nota.Chave));
  EXPECT_EQ(r->XML, dest);  // the answer is the stored document
  // Zero marks a first send, with no earlier attempt at this note behind the answer.
  EXPECT_EQ(r->TentativaAnterior, 0);
  EXPECT_TRUE(function::ContemAutorizacao(dest));
  EXPECT_NE(dest.find("<nProt>" + fake_->NProt(nota.Chave) + "</nProt>"), std::string::npos);
  auto v = testing::VerificarAssinatura(dest, "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  // The schema is the one for the note together with its protocol, so this covers the joined
  // document and not just the signed note.
  auto xsd = testing::ValidarSchema(dest, "procNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
}

TEST_F(Emissao, UnsignedInputIsSignedAndSent) {
  auto r = ProcessarNFCeCompleto(Amostra(), cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(r->PDF.has_value());
  EXPECT_TRUE(r->PDF->starts_with("%PDF-"));
  EXPECT_TRUE(function::ContemAutorizacao(r->XMLDestinatario));
  // One request in all: signing, sending and printing must not post the note twice.
  EXPECT_EQ(fake_->Pedidos("/aut").size(), 1u);
}

TEST_F(Emissao, BatchProcessedIsConfirmedWithTheWholeQueriedProtocol) {
  // The authority accepts the note but leaves the protocol out of its answer, so the number and
  // digest have to come from a query by key.
  fake_->Modo = ModoAutorizacao::AutorizaSemProt;
  const auto nota = Assinar();
  auto r = EnviarNFCe(nota.XML, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  const auto& inf = *r->Proc.ProtNFe->InfProt;
  EXPECT_EQ(inf.CStat, "100");
  EXPECT_EQ(inf.NProt, fake_->NProt(nota.Chave));
  // The digest shows that the whole protocol was taken over from the query, not only its status
  // and number.
  EXPECT_FALSE(inf.DigVal.empty());
  EXPECT_EQ(fake_->Pedidos("/cons").size(), 1u);
  EXPECT_NE(LerArquivo(Dest(nota.Chave)).find("<nProt>" + inf.NProt + "</nProt>"), std::string::npos);

  auto p = ProcessarNFCeCompleto(nota.XML, cfg_);  // already authorised: 104 again, then the query
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_NE(p->XMLDestinatario.find("<nProt>" + inf.NProt + "</nProt>"), std::string::npos);
}

TEST_F(Emissao, LostAnswerIsRecoveredOnlyForThisVeryNote) {
  const auto nota = Assinar();
  // The four cases differ in what the authority holds when it is asked afterwards: this note (the
  // first two), another note under the same key, or nothing. Only the first two may end as
  // authorised.
  struct Caso {
    const char* nome;
    ModoAutorizacao modo;
    std::string digestConhecido;  // "" = the note's own digest, set by the authority when it receives it
    std::string cStat;            // the result's status ("" = the call fails)
  } casos[] = {
      {"conexão derrubada após a leitura", ModoAutorizacao::Derruba, "", "100"},
      {"duplicidade da mesma nota", ModoAutorizacao::Duplicidade, "", "100"},
      {"duplicidade de outra nota com a mesma chave", ModoAutorizacao::Duplicidade, "outro-digest=", "409"},
      {"HTTP 500 sem autorização", ModoAutorizacao::Erro500, "-", "503"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new fake for each case keeps the request counts exact and forgets the notes authorised by
    // the case before.
    fake_ = std::make_unique<SefazFake>(dir_);
    cfg_ = fake_->Config(dir_);
    // Without this, a recipient file from an earlier case would satisfy the existence check, and
    // earlier attempts in the log could influence the result.
    fs::remove_all(dir_ / "dest");
    fs::remove_all(dir_ / "log");
    // Registers a note in advance only for "outro-digest=". The empty string leaves the digest to
    // the fake, and "-" means that nothing is authorised at all.
    if (!c.digestConhecido.empty() && c.digestConhecido != "-") fake_->Autorizar(nota.Chave, c.digestConhecido);
    fake_->Modo = c.modo;
    auto r = EnviarNFCe(nota.XML, cfg_);
    if (c.cStat == "409") {  // the authority holds another note under the key: never a plain rejection
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code(), services::kCodigoAutorizadaOutra);
      EXPECT_NE(r.error().Message().find("a SEFAZ já autorizou a chave " + nota.Chave + " com o protocolo " +
                                         fake_->NProt(nota.Chave)),
                std::string::npos)
          << r.error().Message();
      // One query is enough, because the answer is definite: the key is taken by a different note.
      EXPECT_EQ(fake_->Pedidos("/cons").size(), 1u);
      continue;
    }
    if (c.cStat == "503") {  // nobody knows yet: followed up by queries on a bounded schedule
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code(), services::kCodigoIncerto);
      EXPECT_TRUE(r.error().Message().starts_with("Erro na autorização da NFe. Detalhes: situação da NFC-e "
                                                  "desconhecida na SEFAZ (chave " + nota.Chave + "): resposta do "
                                                  "envio perdida: "))
          << r.error().Message();
      // Five queries without finding the note end the follow-up, and the result stays uncertain
      // instead of becoming a rejection.
      EXPECT_EQ(fake_->Pedidos("/cons").size(), 5u);
      // The sent document must outlive the uncertain result, since it is what a later protocol can
      // be matched with.
      EXPECT_TRUE(fs::exists(Log(nota.Chave + "-env.xml")));
      continue;
    }
    EXPECT_EQ(fake_->Pedidos("/cons").size(), 1u);  // one query, no more
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, c.cStat);
    // Only the "100" cases get this far, as "409" and "503" have already moved on to the next
    // case.
    EXPECT_EQ(fs::exists(Dest(nota.Chave)), c.cStat == "100");
    if (c.cStat == "100") {
      const std::string dest = LerArquivo(Dest(nota.Chave));
      auto v = testing::VerificarAssinatura(dest, "infNFe");
      EXPECT_EQ(v.Status, 0) << v.Texto;
      EXPECT_NE(dest.find("<nProt>" + fake_->NProt(nota.Chave) + "</nProt>"), std::string::npos);
    }
  }
}

TEST_F(Emissao, RepeatedSendKeepsTheAuthorisedEvidence) {
  const auto nota = Assinar();
  ASSERT_TRUE(EnviarNFCe(nota.XML, cfg_).has_value());
  // Both files are read before the second send, so the later comparisons show whether their bytes
  // survived it.
  const std::string ret = LerArquivo(Log(nota.Chave + "-ret.xml"));
  const std::string dest = LerArquivo(Dest(nota.Chave));
  auto r = EnviarNFCe(nota.XML, cfg_);  // the authority answers 204; the query confirms this note
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "100");
  EXPECT_EQ(r->XML, dest);  // the stored proof, not a new one
  EXPECT_EQ(LerArquivo(Log(nota.Chave + "-ret.xml")), ret);
  // A repeated answer goes to the next free name, here "-ret-2.xml", and leaves the first one in
  // place.
  EXPECT_NE(LerArquivo(Log(nota.Chave + "-ret-2.xml")).find("<cStat>204</cStat>"), std::string::npos);
  EXPECT_FALSE(fs::exists(Log(nota.Chave + "-env-2.xml")));  // the same bytes keep their attempt
  EXPECT_EQ(LerArquivo(Dest(nota.Chave)), dest);
  // The recipient's copy is not numbered like the answers: an authorised note has one proof, and
  // sending it again must not add another.
  EXPECT_FALSE(fs::exists(dir_ / "dest" / "12345678000195" / (nota.Chave + "-nfce-2.xml")));
}

TEST_F(Emissao, RejectionIsAResultForEnviarAndAFailureForProcessar) {
  fake_->Modo = ModoAutorizacao::Rejeita;
  const auto nota = Assinar();
  auto r = EnviarNFCe(nota.XML, cfg_);
  // EnviarNFCe hands back a rejection as a value with the authority's status, so callers must look
  // at CStat and not only at has_value. ProcessarNFCeCompleto turns the same status into an error.
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "778");
  EXPECT_FALSE(fs::exists(Dest(nota.Chave)));
  auto p = ProcessarNFCeCompleto(nota.XML, cfg_);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Message(), "NFC-e não autorizada. cStat: 778 - Rejeição: Informado NCM inexistente");
  // A rejection is a known outcome, so neither call has anything to ask the authority.
  EXPECT_TRUE(fake_->Pedidos("/cons").empty());
}

TEST_F(Emissao, OfflineContingencyIsStoredAndNotSent) {
  cfg_.NFE.DiretorioXmlContingencia = (dir_ / "cont").string();
  // tpEmis 9 marks offline contingency. The change is made before signing, so the signature covers
  // it.
  const std::string entrada = Amostra("<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>");
  auto r = EnviarNFCe(entrada, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  const std::string contDir = (dir_ / "cont" / "12345678000195").string();
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "900");
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->XMotivo, "XML salvo em contingência. Caminho: " + contDir);
  // There is no authorised document to give back: status 900 is set locally and only tells the
  // caller where the note was stored.
  EXPECT_FALSE(r->Proc.NFe.has_value());
  size_t n = 0;
  std::string guardada;
  // The key is not known yet, so the single file is found by listing the folder; its name is
  // compared with the key further down.
  for (auto& e : fs::directory_iterator(contDir)) {
    ++n;
    guardada = LerArquivo(e.path());
  }
  ASSERT_EQ(n, 1u);
  auto [chave, cont] = function::ValidarContingencia(guardada);
  EXPECT_TRUE(cont);
  EXPECT_TRUE(fs::exists(contDir + "/" + chave + ".xml"));

  auto p = ProcessarNFCeCompleto(guardada, cfg_);  // signed contingency note: stopped here too
  ASSERT_FALSE(p.has_value());
  // This message names the configured root, while the one from EnviarNFCe above includes the CNPJ
  // folder.
  EXPECT_EQ(p.error().Message(), "XML salvo em Contingência no caminho: " + cfg_.NFE.DiretorioXmlContingencia);

  // With no contingency directory the note goes to the log folder instead, with "_contingencia" in
  // its name.
  cfg_.NFE.DiretorioXmlContingencia.clear();
  auto viaLog = EnviarNFCe(entrada, cfg_);
  ASSERT_TRUE(viaLog.has_value());
  EXPECT_EQ(viaLog->Proc.ProtNFe->InfProt->CStat, "900");
  EXPECT_TRUE(fs::exists(Log(chave + "_contingencia.xml")));
  // Must come before the last send, which is the first one in this test to reach the authority.
  EXPECT_TRUE(fake_->Pedidos("/aut").empty());

  auto enviada = EnviarNFCe(guardada, cfg_);  // posted signed: sent, no contingency stop
  ASSERT_TRUE(enviada.has_value()) << enviada.error().Message();
  EXPECT_EQ(enviada->Proc.ProtNFe->InfProt->CStat, "100");
  EXPECT_TRUE(fs::exists(Log(chave + "-env.xml")));
}

TEST_F(Emissao, ContingencyNoteThatFailsTheSchemaIsRefusedAndNotStored) {
  // NCM holds 2 or 8 digits: a note with 7 is never authorised, so it must not be printed now.
  std::string entrada = Amostra("<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>");
  // The replaced element is 19 characters long: 5 for the opening tag, 8 digits and 6 for the
  // closing tag. One digit is dropped, which leaves the 7 that the pattern refuses.
  entrada.replace(entrada.find("<NCM>09012100</NCM>"), 19, "<NCM>0901210</NCM>");
  const std::string erro =
      "XML de contingência inválido (1 erro(s) de validação); o primeiro: NFe/infNFe/det[1]/prod/NCM: o valor "
      "'0901210' não segue o padrão '[0-9]{2}|[0-9]{8}' (linha 1)";
  struct Caso {
    const char* nome;
    bool contingencia;  // DiretorioXmlContingencia set (else only DiretorioLog)
    bool processar;     // ProcessarNFCeCompleto (else EnviarNFCe)
    std::string prefixo;
  } casos[] = {
      {"enviar, diretório de contingência", true, false, "Erro ao salvar XML Contingencia. Detalhes: "},
      {"enviar, diretório de log", false, false, "Erro ao salvar XML Contingencia. Detalhes: "},
      {"processar, diretório de contingência", true, true, "Erro ao salvar XML Contingencia: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // An empty value selects the log folder, so both storage places are shown to check the schema
    // before writing.
    cfg_.NFE.DiretorioXmlContingencia = c.contingencia ? (dir_ / "cont").string() : "";
    if (c.processar) {
      auto r = ProcessarNFCeCompleto(entrada, cfg_);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.prefixo + erro);
    } else {
      auto r = EnviarNFCe(entrada, cfg_);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.prefixo + erro);
    }
    EXPECT_FALSE(fs::exists(dir_ / "cont" / "12345678000195"));
    // The log folder may have been created before the refusal; what counts is that no note was
    // left in it.
    if (fs::exists(dir_ / "log" / "12345678000195")) {
      EXPECT_TRUE(fs::is_empty(dir_ / "log" / "12345678000195"));
    }
  }
  EXPECT_TRUE(fake_->Pedidos("/aut").empty());
}

TEST_F(Emissao, ContingencyNoteThePreFlightChecksRefuseIsNotStored) {
  // An offline note is sent later by design: the emission window of an on-line note does not
  // bind it, every other check does (its refusal would come when it is finally sent, after the
  // customer took the receipt).
  using namespace std::chrono_literals;
  cfg_.NFE.DiretorioXmlContingencia = (dir_ / "cont").string();
  const std::string contDir = (dir_ / "cont" / "12345678000195").string();
  // Builds an offline note whose emission time is moved by desvio, negative for the past. The
  // replaced tpEmis element is 18 characters long.
  auto offline = [](std::chrono::seconds desvio) {
    std::string in = testing::ComDhEmiAgora(
        LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"), desvio);
    in.replace(in.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>9</tpEmis>");
    return in;
  };
  struct Caso {
    const char* nome;
    std::string entrada;
    const char* cStat;  // "" = stored
  } casos[] = {
      {"10 minutos atrasada: guardada", offline(-10min), ""},
      {"10 minutos no futuro", offline(10min), "703"},
      {"pagamento menor que vNF", [&] {
         // The note totals 31.92, so paying 21.92 leaves it 10.00 short. The lambda is called on
         // the spot to give the table a finished string.
         std::string in = offline(0s);
         in.replace(in.find("<vPag>31.92</vPag>"), 18, "<vPag>21.92</vPag>");
         return in;
       }(), "865"},
  };
  for (const auto& c : casos) {
    // Both entry points run every case, because they share the checks but put different prefixes
    // before the error.
    for (bool processar : {false, true}) {
      SCOPED_TRACE(std::string(c.nome) + (processar ? " (processar)" : " (enviar)"));
      // The folder must be absent at the start of each round, or a note stored by an earlier one
      // would hide a failure in either direction.
      fs::remove_all(dir_ / "cont");
      std::optional<Error> erro;
      if (processar) {
        if (auto r = ProcessarNFCeCompleto(c.entrada, cfg_); !r) erro = r.error();
      } else {
        if (auto r = EnviarNFCe(c.entrada, cfg_); !r) erro = r.error();
      }
      // An empty cStat means the note is expected to be stored: ten minutes late is accepted
      // offline, while ten minutes ahead gives 703.
      if (std::string_view(c.cStat).empty()) {
        // Stored: EnviarNFCe answers 900, ProcessarNFCeCompleto stops naming the folder.
        EXPECT_EQ(erro.has_value(), processar);
        if (erro) {
          EXPECT_TRUE(erro->Message().starts_with("XML salvo em Contingência")) << erro->Message();
        }
        EXPECT_TRUE(fs::exists(contDir));
        continue;
      }
      ASSERT_TRUE(erro);
      const std::string prefixo =
          processar ? "Erro ao salvar XML Contingencia: " : "Erro ao salvar XML Contingencia. Detalhes: ";
      EXPECT_TRUE(erro->Message().starts_with(prefixo +
                                              "NFC-e em contingência não guardada, pois a SEFAZ a rejeitaria: " +
                                              c.cStat + " - "))
          << erro->Message();
      // The rule can be recovered from the error itself, so a caller gets the status without
      // parsing the message.
      auto regra = services::RegraDaRecusa(*erro);
      ASSERT_TRUE(regra);
      EXPECT_EQ(regra->CStat, c.cStat);
      // Not even the folder exists, so the checks ran before anything was created on disk.
      EXPECT_FALSE(fs::exists(contDir));
    }
  }
  EXPECT_TRUE(fake_->Pedidos("/aut").empty());
}

TEST_F(Emissao, AFailedCopyDoesNotUnauthoriseANote) {
  // The temporary stream is closed at the end of this statement, so the file is there when the
  // path is used as a directory.
  std::ofstream(dir_ / "arquivo") << "x";
  cfg_.NFE.DiretorioXmlDestinatario = (dir_ / "arquivo").string();  // a file: the copy cannot be written
  const auto nota = Assinar();
  auto r = EnviarNFCe(nota.XML, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The authority's decision stands even if the local copy is lost; reporting a failure here could
  // make the caller issue the sale again.
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "100");
}

TEST_F(Emissao, RecipientXMLIsRebuiltOnlyForTheAuthorisedNote) {
  const auto nota = Assinar();
  ASSERT_TRUE(EnviarNFCe(nota.XML, cfg_).has_value());
  // With the copy gone, the document has to be rebuilt from the logged attempt and the protocol
  // the authority returns.
  fs::remove(Dest(nota.Chave));
  auto r = services::GerarXMLDestinatario(nota.Chave, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_NE(r->find("<nProt>" + fake_->NProt(nota.Chave) + "</nProt>"), std::string::npos);
  // The rebuilt document is both returned and written back to its usual place.
  EXPECT_EQ(LerArquivo(Dest(nota.Chave)), *r);
  auto v = testing::VerificarAssinatura(*r, "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;

  // Replaces the authority's record for this key. The digest no longer fits any logged attempt, so
  // joining note and protocol would make a false proof.
  fake_->Autorizar(nota.Chave, "outro-digest=");  // the authority holds another note under this key
  auto ruim = services::GerarXMLDestinatario(nota.Chave, cfg_);
  ASSERT_FALSE(ruim.has_value());
  EXPECT_TRUE(ruim.error().Message().starts_with(
      "o protocolo da SEFAZ não corresponde a nenhuma tentativa guardada desta nota: digVal outro-digest= "))
      << ruim.error().Message();

  // A key with no logged attempt: there is no signed note to attach a protocol to, whatever the
  // authority might know.
  const std::string desconhecida = "41240312345678000195650010000001241123456786";
  auto semLog = services::GerarXMLDestinatario(desconhecida, cfg_);
  ASSERT_FALSE(semLog.has_value());
  EXPECT_TRUE(semLog.error().Message().starts_with("falha ao ler XML: nenhum envio guardado para a chave " + desconhecida))
      << semLog.error().Message();
}

TEST_F(Emissao, OperationControllers) {
  auto st = StatusNFCe(cfg_);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(st->CStat, 107);
  EXPECT_EQ(*fake_->Pedidos("/status").at(0).Cabecalho("user-agent"), "MyUA/1.0");

  // A default configuration must be refused before any traffic; the count below still shows only
  // the first request.
  config::ConfigNfce vazia;
  EXPECT_EQ(StatusNFCe(vazia).error().Message(),
            "As configurações não foram carregadas, executar LoadConfig antes desse método!");
  EXPECT_EQ(fake_->Pedidos("/status").size(), 1u);

  // Order of the fields: model, two-digit year, series, first number, last number. The file names
  // below carry CNPJ, year, series and range, but not the model.
  const Faixa faixa{"65", "24", "1", "10", "15"};
  auto in = InutilizarNFCe(faixa, "12345678000195", "Numeração pulada por falha no sistema", cfg_);
  ASSERT_TRUE(in.has_value()) << in.error().Message();
  EXPECT_EQ(in->InfInut.CStat, "102");
  EXPECT_TRUE(fs::exists(Log("12345678000195_24_inut_1_10_15.xml")));
  EXPECT_TRUE(fs::exists(Log("12345678000195_24_inut_1_10_15-env.xml")));  // the signed request, kept before sending
  // The second request for the same range is there for its answer, which must get a numbered name
  // and not overwrite the first.
  auto de_novo = InutilizarNFCe(faixa, "12345678000195", "Numeração pulada por falha no sistema", cfg_);
  ASSERT_TRUE(de_novo.has_value());
  EXPECT_TRUE(fs::exists(Log("12345678000195_24_inut_1_10_15-2.xml")));  // the voided range's answer is kept

  // An empty log directory turns storing off. The old folder is removed first, so that its absence
  // afterwards shows nothing was written.
  cfg_.NFE.DiretorioLog.clear();
  fs::remove_all(dir_ / "log");
  ASSERT_TRUE(InutilizarNFCe(Faixa{"65", "24", "1", "16", "17"}, "12345678000195",
                             "Numeração pulada por falha no sistema", cfg_)
                  .has_value());
  EXPECT_FALSE(fs::exists(dir_ / "log"));

  // No note was authorised in this test, so the fake has no protocol for this key and the
  // cancellation ends in an error.
  auto canc = CancelarNFCe("41240312345678000195650010000001231123456789", "1", "Cancelamento por erro de digitação", "",
                           "", "", cfg_);
  ASSERT_FALSE(canc.has_value());
  EXPECT_EQ(canc.error().Message(), "Erro na cancelar NFe. Detalhes: NFC-e sem retorno do protocolo informado!");
  // "x" is refused as a key, and the controller puts its own operation text before the inner
  // message.
  auto cons = ConsultarNFCe("x", cfg_);
  ASSERT_FALSE(cons.has_value());
  EXPECT_EQ(cons.error().Message(), R"(Erro na consultar NFe. Detalhes: chave de acesso inválida: "x")");
}

// ConferirFaixa takes the user's text and gives the exact strings used in the request: "nfce"
// becomes model "65", "2026" becomes "26", "007" becomes "7" and "0040" becomes "40".
TEST(ConferirFaixa, TheRangeIsCheckedAndNormalisedBeforeSigning) {
  // The accepted rows cover the limits: series 0 and 999, last number 999999999, and a range of a
  // single number, 5 to 5. Each refused row has one bad field, so the message shows which check
  // caught it.
  struct Caso {
    const char *doc, *ano, *serie, *ini, *fin;
    std::string erro;  // "" = accepted
    Faixa faixa;
  } casos[] = {
      {"nfce", "2026", "007", "0040", "45", "", {"65", "26", "7", "40", "45"}},
      {"NFCe", "26", "0", "1", "999999999", "", {"65", "26", "0", "1", "999999999"}},
      {"NFE", "26", "999", "5", "5", "", {"55", "26", "999", "5", "5"}},
      {"nfse", "26", "1", "1", "2", R"(Documento "nfse" não admite inutilização: use NFCE ou NFE)", {}},
      {"", "26", "1", "1", "2", R"(Documento "" não admite inutilização: use NFCE ou NFE)", {}},
      {"NFCE", "6", "1", "1", "2", R"(Ano inválido: "6" (2 ou 4 dígitos))", {}},
      {"NFCE", "1999", "1", "1", "2", R"(Ano inválido: "1999" (2 ou 4 dígitos))", {}},
      {"NFCE", "2a", "1", "1", "2", R"(Ano inválido: "2a" (2 ou 4 dígitos))", {}},
      {"NFCE", "26", "1000", "1", "2", R"(Série inválida: "1000" (0 a 999))", {}},
      {"NFCE", "26", "-1", "1", "2", R"(Série inválida: "-1" (0 a 999))", {}},
      {"NFCE", "26", "x", "1", "2", R"(Série inválida: "x" (0 a 999))", {}},
      {"NFCE", "26", "1", "0", "2", R"(Número inicial (nIni) inválido: "0" (1 a 999999999))", {}},
      {"NFCE", "26", "1", "1", "1000000000", R"(Número final (nFin) inválido: "1000000000" (1 a 999999999))", {}},
      {"NFCE", "26", "1", "9", "2", "Número inicial (nIni) 9 maior que o final (nFin) 2", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.doc) + " " + c.ano + " " + c.serie + " " + c.ini + " " + c.fin);
    auto f = ConferirFaixa(c.doc, c.ano, c.serie, c.ini, c.fin);
    if (!c.erro.empty()) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().Message(), c.erro);
      // A refused row has no range to compare, and its faixa is left empty in the table.
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->Modelo, c.faixa.Modelo);
    EXPECT_EQ(f->Ano, c.faixa.Ano);
    EXPECT_EQ(f->Serie, c.faixa.Serie);
    EXPECT_EQ(f->NIni, c.faixa.NIni);
    EXPECT_EQ(f->NFin, c.faixa.NFin);
  }
}

}  // namespace
}  // namespace tucano::controller
