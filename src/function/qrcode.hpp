#pragma once
// The NFC-e supplement infNFeSupl: the QR-code text (layouts 2.00 and 3.00, on-line and
// offline contingency) and the access-key query page, and the repair that makes qrCode
// travel as a CDATA section. Nothing here fails towards the caller: problems are printed on
// standard output and leave qrCode empty.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "function/rejeicao.hpp"
#include "model/nfe.hpp"
#include "model/signature.hpp"

namespace tucano::function {

// The supplement of a signed note: urlChave from the endpoint tables, qrCode in the layout the
// configuration asks for (QRcode "2"/"3" and the CSC settings). Either argument null: prints
// "Erro: parâmetro nulo detectado" and returns an empty supplement.
model::InfNFeSupl getLinkQRCode(const model::InfNFe* infNFe, const model::SignatureType* assinatura,
                                const config::ConfigNfce& cfg);

// The supplement of a signed NFC-e with qrCode and urlChave both filled, or why one of them
// would be empty: the line getLinkQRCode prints (e.g. "ERRO: TokenNFCe e IdTokenNFCe são
// obrigatórios para QR Code versão 2", "Erro: Parâmetros obrigatórios faltando" for an
// unknown UF), "QRcode \"x\" desconhecido com só um de IdTokenNFCe e TokenNFCe preenchido",
// "tpEmis \"2\" não tem QR Code (...)" or "URL de consulta por chave de acesso não encontrada".
[[nodiscard]] Result<model::InfNFeSupl> GerarInfNFeSupl(const model::InfNFe& infNFe,
                                                        const model::SignatureType& assinatura,
                                                        const config::ConfigNfce& cfg);

// What the authority would say of the supplement of the signed NFC-e `nfe` (nothing for
// another model): 394 without qrCode; 395 / 878 when qrCode's or urlChave's address is not the
// one of the note's state (cUF) and environment (tpAmb) in the endpoint tables (scheme and
// letter case aside); 396 for a missing parameter, 397 for one that disagrees with the note
// (chAcesso, tpAmb, the day of dhEmi, vNF, digVal, the consumer), 398 for a version other than
// 2 or 3, 445 / 474 for a v3 signature where none belongs / missing, 583 when the offline v3
// signature (RSA-SHA1 of the seven parameters before it, upper-case hex) does not verify with the
// certificate of the note's own signature (X509Certificate); 464 when the v2 hash
// differs from the one computed with the configured CSC (checked only when the configured
// IdTokenNFCe is the one of the QR code).
std::vector<Rejeicao> ConferirQRCode(const model::NFe& nfe, const config::ConfigNfce& cfg);

// The layout 2.00 qrCode value (on-line form wrapped in CDATA markers), or "" after printing why.
std::string TrataLinkQRCode200(std::string_view chave, std::string_view versao, std::string_view dhEmi,
                               std::string_view vNF, std::string_view digVal, std::string_view tpAmb,
                               std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg);

// The layout 3.00 qrCode value (offline form signed with the certificate), or "" after printing why.
// The offline form names the recipient by a CNPJ or CPF of decimal digits only (the schema's
// pattern): an alphanumeric CNPJ is left out with its type, as for a recipient without one.
std::string TrataLinkQRCode300(std::string_view chave, std::string_view versao, std::string_view docDest,
                               std::string_view dhEmi, std::string_view vNF, std::string_view tpAmb,
                               std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg);

// RSASSA-PKCS1-v1_5 with SHA-1 of `texto` as upper-case hex. Fails with "certificado não
// fornecido", "senha do certificado não fornecida", "erro ao decodificar certificado: ...",
// "chave privada não é RSA" or "erro ao assinar dados: ...".
[[nodiscard]] Result<std::string> AssinarQRCodeV3(std::string_view texto, std::string_view pfx, std::string_view senha);

// SHA-1 of the bytes as 40 upper-case hex digits.
std::string Sha1Upper(std::string_view texto);

// Every byte as two lower-case hex digits. Fails "erro ao calcular valor hexadecimal para URL
// QRCODE" for an empty text.
[[nodiscard]] Result<std::string> StrToHex(std::string_view texto);

// Makes every non-empty qrCode of a serialised document a CDATA section: the escaped CDATA
// markers of a value wrapped before serialising are restored, then AdicionarCDATAQRCode.
std::string TratarCDATA(std::string_view xml);

// Wraps the text of every <qrCode>text</qrCode> (text without '<') in a CDATA section, as it
// stands (entities left escaped).
std::string AdicionarCDATAQRCode(std::string_view xml);

// True when the optional record is present.
template <typename T>
bool IsFieldSet(const std::optional<T>& record) {
  return record.has_value();
}

}  // namespace tucano::function
