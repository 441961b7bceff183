/*
 * Converts LN4 or JSON notes to XML and compacts it as the last step; LN4-style JSON is rewritten
 * as LN4 text to share that route.
 */
#include "controller/conversao.hpp"

#include "converter/json/conv_json.hpp"
#include "converter/json/ln4_style.hpp"
#include "converter/ln4/reader.hpp"
#include "function/minify_xml.hpp"

namespace tucano::controller {

Result<std::string> ConvLN4toXML(std::string_view text) {
  auto xml = converter::ln4::ConvLN4toXML(text);
  if (!xml) return xml;
  return function::MinifyXML(*xml);
}

Result<std::string> ConvJSONtoXML(std::string_view text) {
  if (converter::json::IsLN4StyleJSON(text)) {
    auto ln4 = converter::json::LN4StyleJSONToText(text);
    if (!ln4) return ln4;
    // The result is already compacted here, so it is returned unchanged.
    return ConvLN4toXML(*ln4);
  }
  auto xml = converter::json::ConvJson(text);
  if (!xml) return xml;
  return function::MinifyXML(*xml);
}

}  // namespace tucano::controller
