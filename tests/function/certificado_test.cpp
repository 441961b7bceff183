#include "function/certificado.hpp"

#include <gtest/gtest.h>

#include "support/test_certs.hpp"

namespace tucano::function {
namespace {

using testing::TestCerts;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ReadBERElement, ReencodesWithDefiniteMinimalLengths) {
  struct Case {
    const char* name;
    std::string in, element, rest;
  } cases[] = {
      {"indefinite sequence", B({0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}), B({0x30, 0x03, 0x02, 0x01, 0x05}), ""},
      {"long form of a short length", B({0x04, 0x81, 0x03, 0xAA, 0xBB, 0xCC}), B({0x04, 0x03, 0xAA, 0xBB, 0xCC}), ""},
      {"non-minimal four length bytes", B({0x30, 0x84, 0, 0, 0, 3, 0x02, 0x01, 0x05}), B({0x30, 0x03, 0x02, 0x01, 0x05}), ""},
      {"rest follows the element", B({0x02, 0x01, 0x05, 0xFF, 0xFE}), B({0x02, 0x01, 0x05}), B({0xFF, 0xFE})},
      {"rest after end-of-contents", B({0x30, 0x80, 0x00, 0x00, 0x05, 0x00}), B({0x30, 0x00}), B({0x05, 0x00})},
      {"nested indefinite",
       B({0x30, 0x80, 0x31, 0x80, 0x04, 0x02, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00}),
       B({0x30, 0x06, 0x31, 0x04, 0x04, 0x02, 0xAA, 0xBB}), ""},
      {"indefinite inside definite",
       B({0xA0, 0x07, 0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00}), B({0xA0, 0x05, 0x30, 0x03, 0x02, 0x01, 0x07}), ""},
      {"constructed octet string keeps its chunks",
       B({0x24, 0x80, 0x04, 0x01, 0xAA, 0x04, 0x81, 0x01, 0xBB, 0x00, 0x00}),
       B({0x24, 0x06, 0x04, 0x01, 0xAA, 0x04, 0x01, 0xBB}), ""},
      {"primitive content copied as is", B({0x04, 0x02, 0x30, 0x80}), B({0x04, 0x02, 0x30, 0x80}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readBERElement(c.in);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Element, c.element);
    EXPECT_EQ(std::string(r->Rest), c.rest);
  }
}

TEST(ReadBERElement, WritesLengthsInMinimalForm) {
  struct Case {
    std::size_t size;
    std::string header;
  } cases[] = {
      {127, B({0x04, 0x7F})},
      {128, B({0x04, 0x81, 0x80})},
      {255, B({0x04, 0x81, 0xFF})},
      {256, B({0x04, 0x82, 0x01, 0x00})},
      {65535, B({0x04, 0x82, 0xFF, 0xFF})},
      {65536, B({0x04, 0x83, 0x01, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content(c.size, 'x');
    // Written with a non-minimal four-byte length, so the output length is always re-encoded.
    std::string in = B({0x04, 0x84, static_cast<int>(c.size >> 24), static_cast<int>((c.size >> 16) & 0xFF),
                        static_cast<int>((c.size >> 8) & 0xFF), static_cast<int>(c.size & 0xFF)}) + content;
    auto r = readBERElement(in);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Element, c.header + content);
  }
}

TEST(ReadBERElement, RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string in;
    const char* message;
  } cases[] = {
      {"empty", "", "BER: dados truncados"},
      {"one byte", B({0x30}), "BER: dados truncados"},
      {"indefinite primitive", B({0x04, 0x80}), "BER: indefinite length em tipo primitivo"},
      {"no end-of-contents", B({0x30, 0x80, 0x02, 0x01, 0x05}), "BER: indefinite length não terminado"},
      {"half end-of-contents", B({0x30, 0x80, 0x02, 0x01, 0x05, 0x00}), "BER: indefinite length não terminado"},
      {"child error inside indefinite", B({0x30, 0x80, 0x02, 0x05, 0x00, 0x00}), "BER: conteúdo truncado"},
      {"short content", B({0x41, 0x42}), "BER: conteúdo truncado"},
      {"long form without its length bytes", B({0x04, 0x82, 0x01}), "BER: tamanho truncado"},
      {"long form content missing", B({0x04, 0x82, 0x01, 0x00, 0xAA}), "BER: conteúdo truncado"},
      {"more length bytes than 64 bits", B({0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA}), "BER: tamanho truncado"},
      {"huge length", B({0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}), "BER: conteúdo truncado"},
      {"bad child of definite constructed", B({0x30, 0x02, 0x02, 0x05}), "BER: conteúdo truncado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readBERElement(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(ReadBERElement, RefusesExcessiveNesting) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += B({0x30, 0x80});
  auto r = readBERElement(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "BER: aninhamento excessivo");
  std::string ok;
  for (int i = 0; i < 60; ++i) ok += B({0x30, 0x80});
  for (int i = 0; i < 60; ++i) ok += B({0x00, 0x00});
  EXPECT_TRUE(readBERElement(ok).has_value());
}

TEST(NormalizeBERtoDER, ConcatenatesElementsAndStopsAtFirstError) {
  auto empty = normalizeBERtoDER("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  auto two = normalizeBERtoDER(B({0x30, 0x80, 0x00, 0x00, 0x04, 0x81, 0x01, 0x07}));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, B({0x30, 0x00, 0x04, 0x01, 0x07}));
  auto bad = normalizeBERtoDER(B({0x02, 0x01, 0x05, 0x41, 0x42}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "BER: conteúdo truncado");
  auto conv = convertPFXToLegacy(B({0x41, 0x42}), "x");
  ASSERT_FALSE(conv.has_value());
  EXPECT_EQ(conv.error().Message(), "falha na conversão BER→DER: BER: conteúdo truncado");
}

TEST(ConvertPFXToLegacy, TurnsTheBERFileBackIntoTheDERFile) {
  const auto& certs = TestCerts::Get();
  auto der = convertPFXToLegacy(certs.Bytes("a1-ber.pfx"), certs.Senha());
  ASSERT_TRUE(der.has_value()) << der.error().Message();
  EXPECT_EQ(*der, certs.Bytes("a1-legacy.pfx"));
  auto same = convertPFXToLegacy(certs.Bytes("a1.pfx"), "");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, certs.Bytes("a1.pfx"));
}

std::string Sem(std::string s, char c) {
  std::erase(s, c);
  return s;
}

TEST(GerarPEM, DecodesModernLegacyAndBERFiles) {
  const auto& certs = TestCerts::Get();
  const auto rsaPEM = testing::Executar("openssl rsa -traditional -in " + certs.Path("a1.key").string() + " 2>/dev/null");
  ASSERT_EQ(rsaPEM.Status, 0) << rsaPEM.Texto;
  std::string certBody = certs.Bytes("a1.pem");
  certBody = Sem(certBody.substr(28, certBody.find("-----END") - 28), '\n');

  for (const char* name : {"a1.pfx", "a1-legacy.pfx", "a1-ber.pfx"}) {
    SCOPED_TRACE(name);
    const std::string pfx = certs.Bytes(name);
    auto r = GerarPEM(pfx, certs.Senha());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    const auto& c = **r;
    EXPECT_EQ(c.PrivateKeyPEM, rsaPEM.Texto);
    EXPECT_TRUE(c.PrivateKeyPEM.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_EQ(c.CertPEM, certs.Bytes("a1.pem"));
    EXPECT_EQ(c.CaPEM, certs.Bytes("ca.pem"));
    EXPECT_EQ(c.CertBase64, certBody);
    EXPECT_EQ(EVP_PKEY_get_base_id(c.PrivateKey.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(c.PrivateKey.get()), 2048);
    EXPECT_EQ(X509_check_private_key(c.Certificate.get(), c.PrivateKey.get()), 1);

    auto again = GerarPEM(pfx, certs.Senha());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), r->get()) << "second call must be served from the cache";
  }
}

TEST(GerarPEM, ReportsBothFailuresWithTheCauseKept) {
  const auto& certs = TestCerts::Get();
  const std::size_t before = cache::GetCertCache().Size();

  auto wrong = GerarPEM(certs.Bytes("a1.pfx"), "errada");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(),
            "falha ao decodificar certificado mesmo após conversão legada: "
            "error:11800071:PKCS12 routines::mac verify failure");
  ASSERT_NE(wrong.error().Cause(), nullptr);
  EXPECT_EQ(wrong.error().Cause()->Message(), "error:11800071:PKCS12 routines::mac verify failure");

  auto garbage = GerarPEM(B({0x41, 0x42}), certs.Senha());
  ASSERT_FALSE(garbage.has_value());
  const std::string& msg = garbage.error().Message();
  ASSERT_NE(garbage.error().Cause(), nullptr);
  const std::string first = garbage.error().Cause()->Message();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(msg, "falha ao decodificar certificado: " + first +
                     " (conversão legada: falha na conversão BER→DER: BER: conteúdo truncado)");
  EXPECT_EQ(msg.find(certs.Senha()), std::string::npos);
  EXPECT_EQ(cache::GetCertCache().Size(), before) << "a failed decoding leaves the cache unchanged";
}

TEST(GerarPEM, RefusesKeysThatAreNotRSA) {
  const auto& certs = TestCerts::Get();
  auto r = GerarPEM(certs.Bytes("ec.pfx"), certs.Senha());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "erro ao ler a chave privada do certificado: chave do tipo id-ecPublicKey não suportada (apenas RSA)");
}

}  // namespace
}  // namespace tucano::function
