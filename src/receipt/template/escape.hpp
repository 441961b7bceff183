#pragma once
// Contextual escaping of printed values. The template's own text is fed through an HTML
// context tracker; each printed value is escaped for the place where it lands: element
// text, an attribute value (quoted or not), a URL attribute (scheme filtered unless the
// value is a trusted URL), a script (element or on* attribute; JavaScript values and
// strings), a style (element or attribute; CSS values and strings). Values never change
// the context, so they can never become markup.
#include <cstdint>
#include <string>
#include <string_view>

#include "receipt/template/value.hpp"

namespace tucano::receipt::tmpl {

class HtmlContext {
 public:
  // Advances the context over template text written as it stands.
  void Feed(std::string_view literal);
  // The value escaped for the current context (the context moves past it).
  std::string Escape(const Value& v, std::string_view printed);

  enum class State : std::uint8_t {
    Text, TagOpen, TagName, InTag, AttrName, AfterAttrName, BeforeValue, AttrValue, Comment,
    BangOpen, BangDash, Decl, RawText
  };
  enum class Attr : std::uint8_t { Plain, URL, JS, CSS };
  enum class Sub : std::uint8_t { Code, DQ, SQ, Tmpl, LineComment, BlockComment };
  enum class UrlPart : std::uint8_t { Start, Path, Query };

 private:
  void Step(char c);
  void StepSub(char c);
  void CloseTag();
  std::string EscapeInAttr(const Value& v, std::string_view printed);

  State state_ = State::Text;
  std::string tag_;   // lower-case element name being read / of the open raw-text element
  bool endTag_ = false;
  std::string attr_;  // lower-case attribute name
  Attr attrType_ = Attr::Plain;
  char delim_ = 0;    // '"', '\'' or 0 (unquoted)
  Sub sub_ = Sub::Code;
  bool escaped_ = false;  // the previous character was a backslash inside a string
  char prev_ = 0;
  UrlPart url_ = UrlPart::Start;
  int dashes_ = 0;
  std::string tail_;  // raw text: the last characters, to find the closing tag
};

// The escapers, usable on their own (tested directly).
std::string EscapeHTML(std::string_view s);             // & < > " ' and NUL
std::string EscapeUnquotedAttr(std::string_view s);     // also white space, = and `; empty → "ZgotmplZ"
std::string NormalizeURL(std::string_view s);           // percent-encodes what may not stand in a URL
std::string EscapeURLComponent(std::string_view s);     // percent-encodes all but unreserved characters
bool URLSchemeAllowed(std::string_view s);              // no scheme, or http, https, mailto
std::string EscapeJSString(std::string_view s);         // inside a JavaScript string literal
std::string EscapeCSSString(std::string_view s);        // inside a CSS string

}  // namespace tucano::receipt::tmpl
