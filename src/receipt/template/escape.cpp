/*
 * Escapes printed values for the exact place in an HTML page where they land. A character-driven
 * state machine reads the template's literal text and remembers the open tag, the attribute and
 * its type, and the position inside a URL, script or style; printing a value then picks the
 * escaper from that state. Literals and values must therefore arrive in output order, through one
 * context object per page. Values are escaped in layers: first for the inner language, then for
 * the HTML around it.
 */
#include "receipt/template/escape.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace tucano::receipt::tmpl {

namespace {

// Printed in place of a refused value. It is letters only, so later escaping layers leave it
// unchanged.
constexpr std::string_view kUnsafe = "ZgotmplZ";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerText(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), Lower);
  return out;
}

// Expects a lower-case name. The script and style tests use the full name, while the URL tests
// drop a namespace prefix: "xlink:href" is looked up as "href". A name merely containing "url" or
// "uri", such as "data-url", also counts as a URL.
HtmlContext::Attr AttrTypeOf(std::string_view name) {
  if (name.starts_with("on")) return HtmlContext::Attr::JS;
  if (name == "style") return HtmlContext::Attr::CSS;
  static constexpr std::array<std::string_view, 17> kURL = {
      "action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href", "icon",
      "longdesc", "manifest", "poster", "profile", "src", "srcset", "usemap"};
  std::string_view local = name.substr(name.find(':') == std::string_view::npos ? 0 : name.find(':') + 1);
  if (std::ranges::find(kURL, local) != kURL.end()) return HtmlContext::Attr::URL;
  if (local.find("url") != std::string_view::npos || local.find("uri") != std::string_view::npos)
    return HtmlContext::Attr::URL;
  return HtmlContext::Attr::Plain;
}

// Inside these elements "<b>" is not a tag; only the element's own closing tag ends the content.
bool IsRawTextElement(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title";
}

void AppendUnicode(std::string& out, unsigned cp) { out += fmt::format("\\u{:04x}", cp); }

// A value as a JavaScript expression: texts as string literals, numbers and booleans as
// themselves, lists and records as JSON.
void JSValue(std::string& out, const Value& v) {
  // The spaces around numbers and words keep them from fusing with neighbouring script text: "x-"
  // followed by -1 gives "x- -1 " and not the operator "--".
  switch (v.kind) {
    case Value::Kind::Nil: out += " null "; return;
    case Value::Kind::Bool: out += v.boolean ? " true " : " false "; return;
    case Value::Kind::Int: out += fmt::format(" {} ", v.integer); return;
    case Value::Kind::Float: out += fmt::format(" {} ", v.real); return;
    case Value::Kind::List:
      out += '[';
      for (std::size_t i = 0; i < v.list->size(); ++i) {
        if (i) out += ',';
        JSValue(out, (*v.list)[i]);
      }
      out += ']';
      return;
    case Value::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.object->fields.size(); ++i) {
        if (i) out += ',';
        // Keys go through the string escaper too, since they stand inside quotes like any text.
        out += '"' + EscapeJSString(v.object->fields[i].first) + "\":";
        JSValue(out, v.object->fields[i].second);
      }
      out += '}';
      return;
    case Value::Kind::Record: out += " null "; return;
    default: out += '"' + EscapeJSString(v.text) + '"'; return;
  }
}

// A CSS value outside strings: only characters that cannot open a string, a comment, a
// function call or a new declaration.
std::string CSSValue(std::string_view s) {
  // One character outside the list refuses the whole value: "12px" passes, "url(x)" becomes the
  // marker.
  for (char c : s)
    if (!(IsAlnum(c) || c == ' ' || c == '#' || c == '%' || c == '.' || c == ',' || c == '-' || c == '_'))
      return std::string(kUnsafe);
  return std::string(s);
}

}  // namespace

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // NUL becomes U+FFFD, the replacement character, written as its three UTF-8 bytes.
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EscapeUnquotedAttr(std::string_view s) {
  // With nothing after "=", the browser would take the next attribute as this one's value, so the
  // marker fills the place.
  if (s.empty()) return std::string(kUnsafe);
  std::string out;
  for (char c : s) {
    // White space would end an unquoted value, so a space becomes "&#32;". The remaining
    // characters take the ordinary HTML escapes, one at a time.
    if (IsSpace(c) || c == '\v' || c == '=' || c == '`' || c == '+')
      out += fmt::format("&#{};", static_cast<int>(static_cast<unsigned char>(c)));
    else
      out += EscapeHTML(std::string_view(&c, 1));
  }
  return out;
}

namespace {
// Normalizing keeps URL punctuation and "%", so "a%20b" stays as it is; a component encodes both,
// giving "a%2520b".
std::string PercentEncode(std::string_view s, bool normalize) {
  static constexpr std::string_view kReserved = "!#$&*+,/:;=?@[]";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool keep = IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (normalize && (kReserved.find(c) != std::string_view::npos || c == '%')) keep = true;
    // Non-ASCII bytes are encoded in either mode, whatever the locale's isalnum answers: "é"
    // becomes "%C3%A9".
    if (u >= 0x80) keep = false;
    if (keep)
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned>(u));
  }
  return out;
}
}  // namespace

std::string NormalizeURL(std::string_view s) { return PercentEncode(s, true); }
std::string EscapeURLComponent(std::string_view s) { return PercentEncode(s, false); }

bool URLSchemeAllowed(std::string_view s) {
  // A colon is a scheme separator only if it comes before any "/", "?" or "#": "javascript:x" is
  // refused, while "/a:b" counts as relative and passes.
  std::size_t end = s.find_first_of(":/?#");
  if (end == std::string_view::npos || s[end] != ':') return true;
  std::string scheme = LowerText(s.substr(0, end));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string EscapeJSString(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '/': out += "\\/"; break;
      case '"': case '\'': case '`': case '<': case '>': case '&': case '=': case '+': case '$':
        AppendUnicode(out, c);
        break;
      default:
        // Bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older JavaScript treats as line
        // ends inside a string. The three bytes become one escape, hence the extra step of two.
        if (c < 0x20 || c == 0x7F) {
          AppendUnicode(out, c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          AppendUnicode(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string EscapeCSSString(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // The space after the hex digits ends the escape. Without it, "(a" would give "\28a", a
    // different code, instead of "\28 a".
    if (u >= 0x80 || IsAlnum(c) || c == ' ' || c == '.' || c == ',' || c == '_' || c == '#' || c == '%' || c == '-')
      out += c;
    else
      out += fmt::format("\\{:x} ", static_cast<unsigned>(u));
  }
  return out;
}

// Must see each literal exactly once and in output order, or later values are escaped for the
// wrong place.
void HtmlContext::Feed(std::string_view literal) {
  for (char c : literal) Step(c);
}

void HtmlContext::CloseTag() {
  // Runs at the ">" of a tag. Only an opening tag enters raw text, and its script or style
  // tracking starts afresh; an end tag such as "</script>" returns to ordinary text.
  if (!endTag_ && IsRawTextElement(tag_)) {
    state_ = State::RawText;
    // "textarea" and "title" get Plain, which Escape treats like element text.
    attrType_ = tag_ == "script" ? Attr::JS : tag_ == "style" ? Attr::CSS : Attr::Plain;
    sub_ = Sub::Code;
    escaped_ = false;
    prev_ = 0;
    tail_.clear();
  } else {
    state_ = State::Text;
  }
}

void HtmlContext::StepSub(char c) {
  if (attrType_ == Attr::URL) {
    // "/a?b=" moves from Start to Path at "/" and to Query at "?". Query then lasts until the next
    // attribute value begins.
    if (c == '?' || c == '#') url_ = UrlPart::Query;
    else if (url_ == UrlPart::Start) url_ = UrlPart::Path;
    return;
  }
  if (attrType_ != Attr::JS && attrType_ != Attr::CSS) return;
  char prev = prev_;
  prev_ = c;
  switch (sub_) {
    case Sub::Code:
      if (c == '"') sub_ = Sub::DQ;
      else if (c == '\'') sub_ = Sub::SQ;
      else if (c == '`' && attrType_ == Attr::JS) sub_ = Sub::Tmpl;
      else if (prev == '/' && c == '/' && attrType_ == Attr::JS) sub_ = Sub::LineComment;
      else if (prev == '/' && c == '*') { sub_ = Sub::BlockComment; prev_ = 0; }
      break;
    case Sub::DQ:
    case Sub::SQ:
    case Sub::Tmpl: {
      char close = sub_ == Sub::DQ ? '"' : sub_ == Sub::SQ ? '\'' : '`';
      // A backslash shields just the next character, so \" does not end the string, while \\"
      // does.
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == close) sub_ = Sub::Code;
      break;
    }
    case Sub::LineComment:
      if (c == '\n') sub_ = Sub::Code;
      break;
    case Sub::BlockComment:
      // Cleared so that the closing "/" cannot also begin a new comment.
      if (prev == '*' && c == '/') { sub_ = Sub::Code; prev_ = 0; }
      break;
  }
}

void HtmlContext::Step(char c) {
  switch (state_) {
    case State::Text:
      if (c == '<') state_ = State::TagOpen;
      return;
    case State::TagOpen:
      if (std::isalpha(static_cast<unsigned char>(c))) {
        state_ = State::TagName;
        endTag_ = false;
        tag_.assign(1, Lower(c));
      } else if (c == '/') {
        state_ = State::TagName;
        endTag_ = true;
        tag_.clear();
      } else if (c == '!') {
        state_ = State::BangOpen;
      } else {
        // In "<<b" the second "<" can still open a tag; "a < b" falls back to text.
        state_ = c == '<' ? State::TagOpen : State::Text;
      }
      return;
    case State::BangOpen:
      state_ = c == '-' ? State::BangDash : State::Decl;
      return;
    case State::BangDash:
      state_ = c == '-' ? State::Comment : State::Decl;
      dashes_ = 0;
      return;
    case State::Comment:
      // Tested before the count is updated: the dashes must stand directly before ">", and any
      // other character resets them.
      if (c == '>' && dashes_ >= 2) state_ = State::Text;
      dashes_ = c == '-' ? dashes_ + 1 : 0;
      return;
    case State::Decl:
      if (c == '>') state_ = State::Text;
      return;
    case State::TagName:
      if (IsSpace(c) || c == '/') state_ = State::InTag;
      else if (c == '>') CloseTag();
      else tag_ += Lower(c);
      return;
    case State::InTag:
    case State::AfterAttrName:
      // Both states skip blanks, but "=" introduces a value only once an attribute name has been
      // read, as in "href = x".
      if (IsSpace(c) || c == '/') {
        if (c == '/') state_ = State::InTag;
      } else if (c == '>') {
        CloseTag();
      } else if (c == '=' && state_ == State::AfterAttrName) {
        state_ = State::BeforeValue;
        attrType_ = AttrTypeOf(attr_);
      } else {
        state_ = State::AttrName;
        attr_.assign(1, Lower(c));
      }
      return;
    case State::AttrName:
      if (IsSpace(c)) state_ = State::AfterAttrName;
      else if (c == '=') { state_ = State::BeforeValue; attrType_ = AttrTypeOf(attr_); }
      else if (c == '>') CloseTag();
      else if (c == '/') state_ = State::InTag;
      else attr_ += Lower(c);
      return;
    case State::BeforeValue:
      if (IsSpace(c)) return;
      if (c == '>') { CloseTag(); return; }
      state_ = State::AttrValue;
      sub_ = Sub::Code;
      escaped_ = false;
      prev_ = 0;
      url_ = UrlPart::Start;
      if (c == '"' || c == '\'') {
        delim_ = c;
        return;
      }
      delim_ = 0;
      // An unquoted value has no opening delimiter, so its first character already belongs to the
      // value and is tracked.
      StepSub(c);
      return;
    case State::AttrValue:
      // Leaving the value resets the attribute type, so the rest of the tag is not tracked as a
      // URL, script or style.
      if ((delim_ != 0 && c == delim_) || (delim_ == 0 && IsSpace(c))) {
        state_ = State::InTag;
        attrType_ = Attr::Plain;
      } else if (delim_ == 0 && c == '>') {
        CloseTag();
      } else {
        StepSub(c);
      }
      return;
    case State::RawText: {
      tail_ += Lower(c);
      // The longest text searched for is "</textarea", 10 characters, so 16 are enough and memory
      // stays bounded. Lower-casing makes "</SCRIPT" match as well.
      if (tail_.size() > 16) tail_.erase(0, tail_.size() - 16);
      std::string closing = "</" + tag_;
      if (tail_.ends_with(closing)) {
        // tag_ already holds the element's name, so reading resumes at the end of that name and
        // waits for white space, "/" or ">".
        state_ = State::TagName;
        endTag_ = true;
        attrType_ = Attr::Plain;
        return;
      }
      StepSub(c);
      return;
    }
  }
}

std::string HtmlContext::EscapeInAttr(const Value& v, std::string_view printed) {
  std::string inner;
  switch (attrType_) {
    case Attr::Plain: inner = std::string(printed); break;
    case Attr::URL:
      // Only the start of a URL can carry a scheme, so the check happens there. A value of kind
      // URL skips the check but is still normalized.
      if (url_ == UrlPart::Start) {
        inner = (v.kind == Value::Kind::URL || URLSchemeAllowed(printed)) ? NormalizeURL(printed) : "#" + std::string(kUnsafe);
      } else {
        inner = url_ == UrlPart::Query ? EscapeURLComponent(printed) : NormalizeURL(printed);
      }
      break;
    case Attr::JS:
      // Inside a script comment neither branch applies and the value prints nothing; the same
      // holds for style comments below.
      if (sub_ == Sub::Code) JSValue(inner, v);
      else if (sub_ == Sub::DQ || sub_ == Sub::SQ || sub_ == Sub::Tmpl) inner = EscapeJSString(printed);
      break;
    case Attr::CSS:
      if (sub_ == Sub::Code) inner = CSSValue(printed);
      else if (sub_ == Sub::DQ || sub_ == Sub::SQ) inner = EscapeCSSString(printed);
      break;
  }
  // The tracker also walks the escaped value, so a printed URL start moves on to Path. An empty
  // value leaves Start in place, and the next value still meets the scheme check.
  for (char c : inner) StepSub(c);
  return inner;
}

std::string HtmlContext::Escape(const Value& v, std::string_view printed) {
  switch (state_) {
    case State::Text:
      return v.kind == Value::Kind::HTML ? std::string(printed) : EscapeHTML(printed);
    // A value that would form or extend a tag or attribute name is refused outright.
    case State::TagOpen:
    case State::TagName:
    case State::AttrName:
      return std::string(kUnsafe);
    case State::InTag:
    case State::AfterAttrName: {
      // A whole attribute name may be printed if it is of the plain type: "disabled" passes,
      // "onclick" and "href" do not. The context then stands at the end of that name, so a literal
      // "=" after it starts a value.
      std::string name = LowerText(printed);
      bool ok = !name.empty() && std::ranges::all_of(name, [](char c) { return IsAlnum(c) || c == '-' || c == '_'; }) &&
                AttrTypeOf(name) == Attr::Plain;
      if (!ok) return std::string(kUnsafe);
      state_ = State::AttrName;
      attr_ = name;
      return name;
    }
    case State::BeforeValue:
      // No quote followed "=", so the value itself opens an unquoted attribute value.
      state_ = State::AttrValue;
      delim_ = 0;
      sub_ = Sub::Code;
      url_ = UrlPart::Start;
      [[fallthrough]];
    case State::AttrValue: {
      std::string inner = EscapeInAttr(v, printed);
      return delim_ == 0 ? EscapeUnquotedAttr(inner) : EscapeHTML(inner);
    }
    case State::RawText:
      if (attrType_ == Attr::Plain) return EscapeHTML(printed);
      {
        std::string inner = EscapeInAttr(v, printed);
        // Nothing printed in a script or style may close its element.
        std::string safe;
        for (char c : inner) {
          if (c == '<') safe += attrType_ == Attr::JS ? "\\u003c" : "\\3c ";
          else safe += c;
        }
        return safe;
      }
    default:
      return {};  // comments and declarations print nothing
  }
}

}  // namespace tucano::receipt::tmpl
