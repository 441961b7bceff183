// Reading form fields: URL-encoded bodies and queries, multipart/form-data bodies.
#include "views/api/form_parse.hpp"

#include <gtest/gtest.h>

#include "views/api/form.hpp"

namespace tucano::views::api {
namespace {

using namespace std::string_literals;

TEST(ParseURLEncoded, DecodesPercentAndPlus) {
  struct Case {
    std::string in;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"senha=a+b%2Bc&ol%C3%A1=%26%3D", {{"olá", "&="}, {"senha", "a b+c"}}},
      {"pretty&x=", {{"pretty", ""}, {"x", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"bad=%zz%4&t=%", {{"bad", "%zz%4"}, {"t", "%"}}},  // an invalid escape stays as it is
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Params got = ParseURLEncoded(c.in);
    std::vector<std::pair<std::string, std::string>> flat(got.begin(), got.end());
    EXPECT_EQ(flat, c.want);
  }
}

TEST(PercentDecode, PathsKeepPlus) {
  EXPECT_EQ(PercentDecode("/pdf/a+b%20c", false), "/pdf/a+b c");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
}

struct Part {
  std::string name, filename, contentType, content;
  bool operator==(const Part&) const = default;
};

std::vector<Part> Flat(const std::vector<FormPart>& parts) {
  std::vector<Part> out;
  for (const auto& p : parts) out.push_back({p.name, p.filename, p.contentType, p.content});
  return out;
}

void PrintTo(const Part& p, std::ostream* os) {
  *os << "{" << p.name << ", " << p.filename << ", " << p.contentType << ", " << ::testing::PrintToString(p.content)
      << "}";
}

TEST(ParseMultipart, TableOfBodies) {
  struct Case {
    std::string name, contentType, body;
    std::vector<Part> want;
  };
  const std::string ct = "multipart/form-data; boundary=XyZ";
  const Case cases[] = {
      {"two fields, CRLF", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\nconfig/a.json\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"senha\"\r\n\r\nse\r\ncret\r\n--XyZ--\r\n",
       {{"path", "", "", "config/a.json"}, {"senha", "", "", "se\r\ncret"}}},
      {"file with type and binary content", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"certificado\"; filename=\"a.pfx\"\r\n"
       "Content-Type: application/x-pkcs12\r\n\r\n"s +
           "\x30\x82\0\x01\r\n"s + "\r\n--XyZ--",
       {{"certificado", "a.pfx", "application/x-pkcs12", "\x30\x82\0\x01\r\n"s}}},
      {"quoted boundary with spaces and a preamble", "multipart/form-data; boundary=\"a b:c\"; charset=utf-8",
       "preâmbulo\r\n--a b:c\r\ncontent-disposition: form-data; name=x\r\n\r\n1\r\n--a b:c--\r\nepílogo",
       {{"x", "", "", "1"}}},
      {"bare LF line ends", ct,
       "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\num\n--XyZ\nContent-Disposition: form-data; "
       "name=\"b\"\n\ndois\n--XyZ--\n",
       {{"a", "", "", "um"}, {"b", "", "", "dois"}}},
      {"missing final boundary", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\num\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"b\"\r\n\r\ndois\r\n",
       {{"a", "", "", "um"}, {"b", "", "", "dois"}}},
      {"empty value and escaped quote in the name", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\\\"b\"\r\n\r\n\r\n--XyZ--",
       {{"a\"b", "", "", ""}}},
      {"RFC 5987 file name", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"; filename*=UTF-8''nota%C3%A7%C3%A3o.xml"
       "\r\n\r\n<a/>\r\n--XyZ--",
       {{"f", "notação.xml", "", "<a/>"}}},
      {"boundary text inside content is not a delimiter", ct,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--XyZ\r\n--XyZy\r\n--XyZ--",
       {{"a", "", "", "x--XyZ\r\n--XyZy"}}},
      {"part without a name is skipped", ct,
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nsem nome\r\n--XyZ\r\nContent-Disposition: form-data; "
       "name=\"n\"\r\n\r\nv\r\n--XyZ--",
       {{"n", "", "", "v"}}},
      {"no boundary in the type", "multipart/form-data", "--XyZ\r\n\r\nx\r\n--XyZ--", {}},
      {"no delimiter in the body", ct, "qualquer coisa", {}},
      {"headers cut short", ct, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", {{"a", "", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Flat(ParseMultipart(c.contentType, c.body)), c.want);
  }
}

TEST(ParseBodyForm, ByContentTypeAndFormValueOrder) {
  Request url;
  url.headers.emplace("content-type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  url.body = "arquivo=%7B%7D&path=corpo";
  url.query = ParseURLEncoded("path=consulta");
  ParseBodyForm(url);
  EXPECT_EQ(FormValue(url, "arquivo"), "{}");
  EXPECT_EQ(FormValue(url, "path"), "consulta");  // the query comes before the body
  EXPECT_EQ(FormFile(url, "arquivo"), nullptr);

  Request multi;
  multi.headers.emplace("Content-Type", "multipart/form-data; boundary=b");
  multi.body =
      "--b\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\nparte\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"certificado\"; filename=\"c.pfx\"\r\n\r\nPFX\r\n--b--\r\n";
  multi.query = ParseURLEncoded("path=consulta&senha=s");
  ParseBodyForm(multi);
  EXPECT_EQ(FormValue(multi, "path"), "parte");  // a multipart text part comes first
  EXPECT_EQ(FormValue(multi, "senha"), "s");
  EXPECT_EQ(FormValue(multi, "certificado"), "");  // a file is not a text value
  const FormPart* file = FormFile(multi, "certificado");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "c.pfx");
  EXPECT_EQ(file->content, "PFX");
  EXPECT_EQ(FormFile(multi, "path"), nullptr);

  Request json;
  json.headers.emplace("Content-Type", "application/json");
  json.body = "a=1";
  ParseBodyForm(json);
  EXPECT_TRUE(json.form.empty());
  EXPECT_TRUE(json.parts.empty());
}

}  // namespace
}  // namespace tucano::views::api
