/*
 * Checks that MinifyXML rewrites a document without indentation and with white space in its text
 * reduced. It parses and writes the tokens again, so escapes and empty elements come out in one
 * fixed form. Malformed input is no error: the result holds what was written up to the fault.
 */
#include "function/minify_xml.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "model/nfe.hpp"
#include "model/xml.hpp"

namespace tucano::function {
namespace {

TEST(MinifyXML, CompactsIndentationAndWhiteSpaceInText) {
  // Tabs and line breaks inside text are deleted, not turned into spaces, so "das\tFlores" becomes
  // "dasFlores". Runs of spaces shrink to one, even at the ends of the text, and CDATA becomes
  // escaped text.
  const struct {
    std::string in, out;
  } cases[] = {
      {"<a>\n  <b>Rua  das\tFlores</b>\n</a>", "<a><b>Rua dasFlores</b></a>"},
      {"<a><b>linha\num</b></a>", "<a><b>linhaum</b></a>"},
      {"  <a>\n\t<b>x</b>\n</a>\n", "<a><b>x</b></a>"},
      {"<a><b>  x  </b></a>", "<a><b> x </b></a>"},
      {"<a><b>a\xC2\xA0\xC2\xA0" "b</b></a>", "<a><b>a b</b></a>"},
      {"<a x=\"1 &amp; &quot;2&quot;\"><b>&lt;&apos;&#13;</b></a>", "<a x=\"1 &amp; &#34;2&#34;\"><b>&lt;&#39;&#xD;</b></a>"},
      {"<a><b/><c><![CDATA[<x>]]></c></a>", "<a><b></b><c>&lt;x&gt;</c></a>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n <!-- nota -->\n <?pi dado?>\n</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><!-- nota --><?pi dado?></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = MinifyXML(c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.out);
  }
}

TEST(MinifyXML, MalformedInputGivesWhatWasReadBeforeTheFault) {
  // The mismatched closing tag is left out, and the entity is never expanded: output stops before
  // the tag that uses it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"<a>\n  <b>x</b>\n</c>", "<a><b>x</b>"},
      {"", ""},
      {"texto solto", ""},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a b=\"&x;\">&x;</a>", "<!DOCTYPE a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = MinifyXML(c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.out);
  }
}

TEST(MinifyXML, IndentedNoteBecomesTheCompactNote) {
  std::ifstream in(TUCANO_SOURCE_DIR "/tests/data/nfce_sample_infnfe.xml", std::ios::binary);
  const std::string indented(std::istreambuf_iterator<char>(in), {});
  auto inf = model::FromXML<model::InfNFe>(indented);
  ASSERT_TRUE(inf);
  auto out = MinifyXML(indented);
  ASSERT_TRUE(out);
  // Minifier and serialiser must agree byte for byte, escapes included.
  EXPECT_EQ(*out, model::ToXML(*inf));
}

}  // namespace
}  // namespace tucano::function
