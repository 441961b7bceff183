// The message text: exact bytes for ASCII input, and what a mail reader (Python's email
// package) decodes from encoded subjects and file names.
#include "email/mensagem.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "support/email_local.hpp"

namespace tucano::email {
namespace {

using tucano::test::LerEmail;

std::string Fronteira(const std::string& msg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(msg, m, std::regex("boundary=([0-9a-f]{60})\r\n")));
  return m.size() > 1 ? m[1].str() : std::string();
}

std::string Bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 % 256);
  return s;
}

TEST(CriarMessagem, ExactTextWithTwoAttachments) {
  const std::string pdf = Bytes(100);
  auto msg = criarMessagem({"cliente@exemplo.com", "outro@exemplo.com"}, "loja@exemplo.com", "Sua NFC-e",
                           "Segue a nota.\r\nObrigado.", {{"nota.pdf", pdf}, {"nota.xml", "<a/>"}});
  ASSERT_TRUE(msg.has_value());
  const std::string b = Fronteira(*msg);
  const std::string b64 = core::Base64Encode(pdf);
  ASSERT_EQ(b64.size(), 136u);
  const std::string want =
      "From: loja@exemplo.com\r\n"
      "To: cliente@exemplo.com, outro@exemplo.com\r\n"
      "Subject: Sua NFC-e\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=" + b + "\r\n"
      "\r\n"
      "--" + b + "\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "Segue a nota.\r\nObrigado.\r\n"
      "--" + b + "\r\n"
      "Content-Disposition: attachment; filename=nota.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/octet-stream; name=nota.pdf\r\n"
      "\r\n" +
      b64.substr(0, 76) + "\r\n" + b64.substr(76) + "\r\n"
      "\r\n"
      "--" + b + "\r\n"
      "Content-Disposition: attachment; filename=nota.xml\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/octet-stream; name=nota.xml\r\n"
      "\r\n"
      "PGEvPg==\r\n"
      "\r\n"
      "--" + b + "--\r\n";
  EXPECT_EQ(*msg, want);
  // A fresh boundary each time.
  EXPECT_NE(Fronteira(*criarMessagem({"a@b"}, "c@d", "s", "", {})), b);
}

TEST(CriarMessagem, WithoutAttachmentsHasOnlyTheTextPart) {
  auto msg = criarMessagem({"a@b"}, "c@d", "Assunto", "texto", {});
  ASSERT_TRUE(msg.has_value());
  const std::string b = Fronteira(*msg);
  EXPECT_TRUE(msg->ends_with("\r\n\r\ntexto\r\n--" + b + "--\r\n")) << *msg;
  auto lido = LerEmail(*msg);
  EXPECT_EQ(lido["body"], "texto");
  EXPECT_TRUE(lido["attachments"].empty());
}

// Non-ASCII (and control) text in headers is encoded; a mail reader shows it as written.
TEST(CriarMessagem, EncodesNonASCIISubjectAndFileNames) {
  struct Case {
    std::string assunto;     // as given
    std::string mostrado;    // as a mail reader shows it
    std::string nome;        // attachment name as given
    std::string nomeMostrado;
  };
  const std::string longo = "Nota Fiscal de Consumidor Eletrônica nº 000001234 — emitida em homologação, série 1";
  const std::string nomeLongo = "Recibo de venda çãõé número 1234 da loja São João — cópia do cliente.pdf";
  const Case cases[] = {
      {"Nota Fiscal de Consumidor Eletrônica", "Nota Fiscal de Consumidor Eletrônica", "danfce-ção.pdf", "danfce-ção.pdf"},
      {longo, longo, nomeLongo, nomeLongo},
      // Windows-1252 bytes are read as such.
      {"Eletr\xF4nica", "Eletrônica", "n\xBA 1.pdf", "nº 1.pdf"},
      // A line break cannot start a header of its own.
      {"a\r\nBcc: x@y", "a\r\nBcc: x@y", "b\r\nX: y.pdf", "b\r\nX: y.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mostrado);
    auto msg = criarMessagem({"a@b"}, "c@d", c.assunto, "corpo", {{c.nome, "PDF"}});
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(msg->find("\r\nX:"), std::string::npos);
    // Every header line is 7-bit and short.
    std::istringstream in(*msg);
    for (std::string l; std::getline(in, l);) {
      for (unsigned char ch : l) EXPECT_LT(ch, 0x80);
      EXPECT_LE(l.size(), 998u);
    }
    auto lido = LerEmail(*msg);
    EXPECT_EQ(lido["subject"], c.mostrado);
    ASSERT_EQ(lido["attachments"].size(), 1u);
    EXPECT_EQ(lido["attachments"][0]["filename"], c.nomeMostrado);
    EXPECT_EQ(lido["attachments"][0]["content"], core::Base64Encode("PDF"));
    EXPECT_EQ(lido["defects"], nlohmann::json::array());
  }
  // RFC 2047 words of at most 75 characters; RFC 2231 parameters with the UTF-8 charset.
  auto msg = criarMessagem({"a@b"}, "c@d", longo, "", {{"ç.pdf", "x"}});
  ASSERT_TRUE(msg.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*msg, m, std::regex("Subject: (.*(\r\n .*)*)\r\nMIME")));
  const std::string palavras = m[1].str();
  const std::regex palavra("=\\?utf-8\\?B\\?[A-Za-z0-9+/=]+\\?=");
  int n = 0;
  for (std::sregex_iterator it(palavras.begin(), palavras.end(), palavra), end; it != end; ++it, ++n) {
    EXPECT_LE(it->str().size(), 75u);
  }
  EXPECT_GE(n, 2);
  EXPECT_NE(msg->find("Content-Disposition: attachment; filename*=utf-8''%C3%A7.pdf\r\n"), std::string::npos);
  EXPECT_NE(msg->find("Content-Type: application/octet-stream; name*=utf-8''%C3%A7.pdf\r\n"), std::string::npos);
}

TEST(CriarMessagem, AttachmentsDecodeToTheirBytes) {
  const Anexos anexos{{"vazio.bin", ""}, {"um.bin", "\x01"}, {"grande.pdf", Bytes(70000)}, {"nfe.xml", "<NFe/>\n"}};
  auto msg = criarMessagem({"a@b"}, "c@d", "s", "", anexos);
  ASSERT_TRUE(msg.has_value());
  auto lido = LerEmail(*msg);
  ASSERT_EQ(lido["attachments"].size(), anexos.size());
  for (const auto& a : lido["attachments"]) {
    SCOPED_TRACE(a["filename"].get<std::string>());
    EXPECT_EQ(a["content"], core::Base64Encode(anexos.at(a["filename"])));
    EXPECT_EQ(a["content_type"], "application/octet-stream");
  }
}

}  // namespace
}  // namespace tucano::email
