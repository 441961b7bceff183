/*
 * Turns a JSON note into a model record and, in ConvJson, into indented XML: bytes become UTF-8,
 * then a DTO, then the model, which gets its access key last; the first failing step ends the
 * chain.
 */
#include "converter/json/conv_json.hpp"

#include "converter/json/dto_reader.hpp"
#include "converter/json/dto_to_model.hpp"
#include "core/encoding.hpp"
#include "function/access_key.hpp"
#include "function/arquivo_json.hpp"
#include "model/xml.hpp"

namespace tucano::converter::json {

Result<model::InfNFe> LerJson(std::string_view input) {
  auto bytes = function::GetArquivoJson(input);
  if (!bytes) return Fail(Error::Wrap(std::move(bytes.error()), "Erro ao ler o arquivo JSON"));
  auto dto = ReadNFCeDTO(core::ParaUTF8(*bytes));
  if (!dto) return Fail(std::move(dto.error()));
  // Checked here because the reader accepts a note without an issuer.
  if (!dto->Emitente) return Fail("campo Emitente não preenchido no JSON de entrada");
  model::InfNFe infNFe = DTOToModel(*dto);
  if (auto ok = function::PreencherChave(infNFe); !ok) return Fail(std::move(ok.error()));
  return infNFe;
}

Result<std::string> ConvJson(std::string_view input) {
  auto inf = LerJson(input);
  if (!inf) return Fail(std::move(inf.error()));
  return model::ToXML(*inf, model::Layout::Indented);
}

}  // namespace tucano::converter::json
