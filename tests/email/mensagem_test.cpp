// The message text: exact bytes for ASCII input, and what a mail reader (Python's email
// package) decodes from encoded subjects, bodies and file names.
#include "email/mensagem.hpp"

#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "support/email_local.hpp"

namespace tucano::email {
namespace {

using tucano::test::Finished;
using tucano::test::LerEmail;
using tucano::test::Shell;
using tucano::test::TempDir;
using tucano::test::WriteText;

// The boundary must be 60 lowercase hex digits, unquoted and directly before the line break.
// EXPECT is used because GoogleTest's ASSERT macros cannot leave a function that returns a value.
// When nothing matches, the failure is recorded and the caller goes on with an empty string.
std::string Fronteira(const std::string& msg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(msg, m, std::regex("boundary=([0-9a-f]{60})\r\n")));
  return m.size() > 1 ? m[1].str() : std::string();
}

// 7 and 256 share no factor, so 256 bytes in a row take every value once, NUL, CR and LF included.
// Bytes(4) gives 0, 7, 14, 21.
std::string Bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 % 256);
  return s;
}

// Date and Message-ID change with every message: they are checked, then taken over.
std::string DataEIdentificador(const std::string& msg) {
  std::smatch m;
  // Message-ID has to follow Date directly. The weekday and month alternatives take up groups 2
  // and 3, so the id is group 4.
  const std::regex cabecalhos(
      "\r\nDate: ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4})\r\n"
      "Message-ID: (<[0-9a-f]{32}@[A-Za-z0-9.-]+>)\r\n");
  EXPECT_TRUE(std::regex_search(msg, m, cabecalhos)) << msg;
  // A failed search leaves m empty, hence the size check. The line break before Date is matched
  // but not returned, while the one after Message-ID is, so the result slots in between the
  // Subject and MIME-Version lines of an expected text.
  return m.size() > 4 ? "Date: " + m[1].str() + "\r\nMessage-ID: " + m[4].str() + "\r\n" : std::string();
}

TEST(CriarMessagem, ExactTextWithTwoAttachments) {
  const std::string pdf = Bytes(100);
  auto msg = criarMessagem({"cliente@exemplo.com", "outro@exemplo.com"}, "loja@exemplo.com", "Sua NFC-e",
                           "Segue a nota.\r\nObrigado.", {{"nota.pdf", pdf}, {"nota.xml", "<a/>"}});
  ASSERT_TRUE(msg.has_value());
  const std::string b = Fronteira(*msg);
  const std::string b64 = core::Base64Encode(pdf);
  // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136 characters: one full
  // line of 76 and one of 60. The test has to stop here on a short string, because substr(76)
  // below would throw.
  ASSERT_EQ(b64.size(), 136u);
  // Boundary, Date and Message-ID are copied from the message under test, so for them the
  // comparison proves only position and repetition; the rest is fixed byte for byte. The text body
  // is followed by one line break, which belongs to the delimiter. Base64 data ends its own last
  // line first, so a blank line shows before the next delimiter.
  const std::string want =
      "From: loja@exemplo.com\r\n"
      "To: cliente@exemplo.com, outro@exemplo.com\r\n"
      "Subject: Sua NFC-e\r\n" +
      DataEIdentificador(*msg) +
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=" + b + "\r\n"
      "\r\n"
      "--" + b + "\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Segue a nota.\r\nObrigado.\r\n"
      "--" + b + "\r\n"
      "Content-Disposition: attachment; filename=nota.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/pdf; name=nota.pdf\r\n"
      "\r\n" +
      b64.substr(0, 76) + "\r\n" + b64.substr(76) + "\r\n"
      "\r\n"
      "--" + b + "\r\n"
      "Content-Disposition: attachment; filename=nota.xml\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/xml; name=nota.xml\r\n"
      "\r\n"
      "PGEvPg==\r\n"
      "\r\n"
      "--" + b + "--\r\n";
  EXPECT_EQ(*msg, want);
  EXPECT_NE(msg->find("Message-ID: <"), std::string::npos);
  // The closing bracket sets the id apart from the From and To lines, which carry the same domain.
  EXPECT_NE(msg->find("@exemplo.com>\r\n"), std::string::npos);
  // A fresh boundary and a fresh Message-ID each time.
  auto outra = criarMessagem({"a@b"}, "loja@exemplo.com", "s", "", {});
  ASSERT_TRUE(outra.has_value());
  EXPECT_NE(Fronteira(*outra), b);
  // Both messages may be dated in the same second, so the comparison starts at Message-ID. The
  // sender is the same too, which leaves only the 32 hex digits to differ.
  EXPECT_NE(DataEIdentificador(*outra).substr(DataEIdentificador(*outra).find("Message-ID")),
            DataEIdentificador(*msg).substr(DataEIdentificador(*msg).find("Message-ID")));
}

// What a mail reader makes of Date and Message-ID: a date within the minute, an id of the sender's
// domain (or "localhost" when the sender has none a header can carry).
TEST(CriarMessagem, DateAndMessageIdAreWellFormed) {
  // The domain is taken from inside the angle brackets when there is a display name. No "@", a
  // byte outside ASCII and an empty label ("a..b") each lead to "localhost".
  const struct {
    std::string remetente;
    std::string dominio;
  } cases[] = {{"loja@exemplo.com.br", "exemplo.com.br"}, {"Loja <loja@exemplo.com>", "exemplo.com"},
               {"sem-dominio", "localhost"}, {"x@dom\xEDnio.com", "localhost"}, {"x@a..b", "localhost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remetente);
    auto msg = criarMessagem({"a@b"}, c.remetente, "s", "t", {});
    ASSERT_TRUE(msg.has_value());
    EXPECT_FALSE(DataEIdentificador(*msg).empty());
    TempDir dir;
    WriteText(dir.Path() / "m.eml", *msg);
    // policy.default makes Python parse the headers into objects with a defects list; the older
    // default policy would give plain strings. The date is compared as a timestamp, so the offset
    // written in the header is taken into account.
    const Finished r = Shell(
        "/usr/bin/python3 -c 'import sys, email, email.utils, time; from email import policy; "
        "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read(), policy=policy.default); "
        "d = email.utils.parsedate_to_datetime(m[\"Date\"]); print(abs(d.timestamp() - time.time()) < 60); "
        "print(m[\"Message-ID\"].split(\"@\")[1]); print(m[\"Message-ID\"].defects == ())' " +
        (dir.Path() / "m.eml").string());
    ASSERT_EQ(r.code, 0) << r.out;
    // Splitting the id at "@" leaves its closing bracket on the domain, which is why one is added
    // here.
    EXPECT_EQ(r.out, "True\n" + c.dominio + ">\nTrue\n");
  }
}

TEST(CriarMessagem, WithoutAttachmentsHasOnlyTheTextPart) {
  auto msg = criarMessagem({"a@b"}, "c@d", "Assunto", "texto", {});
  ASSERT_TRUE(msg.has_value());
  const std::string b = Fronteira(*msg);
  // Matching the end of the message up to the closing delimiter shows that no other part follows
  // the text.
  EXPECT_TRUE(msg->ends_with("quoted-printable\r\n\r\ntexto\r\n--" + b + "--\r\n")) << *msg;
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
  // This is 90 bytes in UTF-8. A 75-character encoded word loses 12 to its frame, which leaves
  // room for 60 base64 characters, or 45 bytes, so the subject needs at least two words.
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
    // The loop covers the whole message, body included. getline leaves the CR on each line, so it
    // counts towards the 998.
    for (std::string l; std::getline(in, l);) {
      // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
      // pass the check.
      for (unsigned char ch : l) EXPECT_LT(ch, 0x80);
      EXPECT_LE(l.size(), 998u);
    }
    auto lido = LerEmail(*msg);
    EXPECT_EQ(lido["subject"], c.mostrado);
    ASSERT_EQ(lido["attachments"].size(), 1u);
    EXPECT_EQ(lido["attachments"][0]["filename"], c.nomeMostrado);
    // LerEmail hands attachment contents back in base64, so the expected bytes are encoded before
    // comparing.
    EXPECT_EQ(lido["attachments"][0]["content"], core::Base64Encode("PDF"));
    EXPECT_EQ(lido["defects"], nlohmann::json::array());
  }
  // RFC 2047 words of at most 75 characters; RFC 2231 parameters with the UTF-8 charset.
  auto msg = criarMessagem({"a@b"}, "c@d", longo, "", {{"ç.pdf", "x"}});
  ASSERT_TRUE(msg.has_value());
  std::smatch m;
  // The dot does not match CR or LF, so folded lines are taken in only through the second group,
  // which wants a leading space. Date must come right after the subject.
  ASSERT_TRUE(std::regex_search(*msg, m, std::regex("Subject: (.*(\r\n .*)*)\r\nDate")));
  const std::string palavras = m[1].str();
  const std::regex palavra("=\\?utf-8\\?B\\?[A-Za-z0-9+/=]+\\?=");
  int n = 0;
  // The iterator keeps references to both the text and the pattern, so both are named variables
  // that outlive the loop.
  for (std::sregex_iterator it(palavras.begin(), palavras.end(), palavra), end; it != end; ++it, ++n) {
    EXPECT_LE(it->str().size(), 75u);
  }
  EXPECT_GE(n, 2);
  EXPECT_NE(msg->find("Content-Disposition: attachment; filename*=utf-8''%C3%A7.pdf\r\n"), std::string::npos);
  EXPECT_NE(msg->find("Content-Type: application/pdf; name*=utf-8''%C3%A7.pdf\r\n"), std::string::npos);
}

TEST(CriarMessagem, AttachmentsDecodeToTheirBytesAndTypes) {
  // Covers zero bytes, one byte and 70000 bytes, which hold every byte value. For the type, the
  // extension's case is ignored and only the last extension counts: "nota.xml.txt" is not XML.
  const Anexos anexos{{"vazio.bin", ""}, {"um.bin", "\x01"}, {"grande.pdf", Bytes(70000)}, {"nfe.xml", "<NFe/>\n"},
                      {"CUPOM.PDF", "%PDF"}, {"sem-extensao", "x"}, {"nota.xml.txt", "y"}};
  const std::map<std::string, std::string> tipos{
      {"vazio.bin", "application/octet-stream"}, {"um.bin", "application/octet-stream"},
      {"grande.pdf", "application/pdf"},         {"nfe.xml", "application/xml"},
      {"CUPOM.PDF", "application/pdf"},          {"sem-extensao", "application/octet-stream"},
      {"nota.xml.txt", "application/octet-stream"}};
  auto msg = criarMessagem({"a@b"}, "c@d", "s", "", anexos);
  ASSERT_TRUE(msg.has_value());
  auto lido = LerEmail(*msg);
  ASSERT_EQ(lido["attachments"].size(), anexos.size());
  // Contents and types are looked up by file name, so the order of the parts does not matter. A
  // name that was not sent makes at() throw, which fails the test.
  for (const auto& a : lido["attachments"]) {
    SCOPED_TRACE(a["filename"].get<std::string>());
    EXPECT_EQ(a["content"], core::Base64Encode(anexos.at(a["filename"])));
    EXPECT_EQ(a["content_type"], tipos.at(a["filename"]));
  }
}

// Printable ASCII names that are not MIME tokens (spaces, ';', quotes...) arrive whole: quoted,
// or as RFC 2231 parameters when long.
TEST(CriarMessagem, FileNamesThatAreNotTokensArriveIntact) {
  const std::string longo = "Cupom fiscal da venda numero 1234 da loja Centro; via do cliente (copia) final.pdf";
  // Quotes and backslashes need escaping inside a quoted string, the double space must not be
  // folded into one, and a tab is a control character.
  const std::string nomes[] = {"cupom fiscal.pdf", "a;b.pdf", "nota \"1\".xml", "c:\\dir\\x.pdf", "x=y (1).pdf",
                               "espaços  no meio.pdf", longo, "tab\there.pdf"};
  for (const auto& nome : nomes) {
    SCOPED_TRACE(nome);
    auto msg = criarMessagem({"a@b"}, "c@d", "s", "t", {{nome, "bytes"}});
    ASSERT_TRUE(msg.has_value());
    auto lido = LerEmail(*msg);
    ASSERT_EQ(lido["attachments"].size(), 1u);
    EXPECT_EQ(lido["attachments"][0]["filename"], nome);
    EXPECT_EQ(lido["defects"], nlohmann::json::array());
  }
  auto msg = criarMessagem({"a@b"}, "c@d", "s", "t", {{"cupom fiscal;1.pdf", "x"}});
  ASSERT_TRUE(msg.has_value());
  EXPECT_NE(msg->find("Content-Disposition: attachment; filename=\"cupom fiscal;1.pdf\"\r\n"), std::string::npos);
  EXPECT_NE(msg->find("Content-Type: application/pdf; name=\"cupom fiscal;1.pdf\"\r\n"), std::string::npos);
}

// The body in quoted-printable lines of at most 76 characters, decoded exactly; Windows-1252 text
// read as such.
TEST(CriarMessagem, BodyIsQuotedPrintableInShortLines) {
  // One line without a break, holding "=" signs, which quoted-printable must escape, and ending in
  // a space, which must survive too.
  std::string linhaLonga;
  while (linhaLonga.size() < 1600) linhaLonga += "Obrigado pela preferência! Volte sempre = São Paulo. ";
  std::string dezK;
  for (int i = 0; dezK.size() < 10 * 1024; ++i) {
    dezK += fmt::format("Item {:03}: Pão francês 0,350 kg × R$ 14,90 = R$ 5,22 \t\r\n", i);
    // Adds lines too long for one encoded line, white space before a line break and a line that
    // starts with a dot. All of it must decode unchanged.
    if (i % 7 == 0) dezK += std::string(300, 'x') + " \r\n.linha com ponto\r\n";
  }
  struct Case {
    std::string nome, corpo, lido;
  };
  const Case cases[] = {
      {"1,6 KB numa linha", linhaLonga, linhaLonga},
      {"10 KB em muitas linhas", dezK, dezK},
      {"Windows-1252", "Eletr\xF4nica n\xBA 1 \x80 5,00", "Eletrônica nº 1 € 5,00"},
      {"quebras LF e CR", "a\nb\rc \n", "a\r\nb\r\nc \r\n"},
      {"só ASCII", "Segue a nota.", "Segue a nota."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    auto msg = criarMessagem({"a@b"}, "c@d", "s", c.corpo, {{"n.pdf", "x"}});
    ASSERT_TRUE(msg.has_value());
    // The text part's lines: 7-bit, at most 76 characters, CRLF-terminated.
    const std::string b = Fronteira(*msg);
    const auto inicio = msg->find("quoted-printable\r\n\r\n");
    ASSERT_NE(inicio, std::string::npos);
    const auto fim = msg->find("\r\n--" + b, inicio);
    // The slice starts in the encoding header and takes in the two bytes of the CRLF before the
    // delimiter, so the last body line ends like the others and passes the check below.
    std::istringstream in(msg->substr(inicio, fim + 2 - inicio));
    for (std::string l; std::getline(in, l);) {
      // getline has removed the LF, so a missing CR means a bare line feed in the message. It also
      // ensures that size() - 1 cannot wrap on an empty line.
      ASSERT_TRUE(l.ends_with("\r"));
      EXPECT_LE(l.size() - 1, 76u) << l;
      for (unsigned char ch : l) EXPECT_LT(ch, 0x80);
    }
    auto lido = LerEmail(*msg);
    EXPECT_EQ(lido["body"], c.lido);
    EXPECT_EQ(lido["defects"], nlohmann::json::array());
  }
}

}  // namespace
}  // namespace tucano::email
