#pragma once
// Escaping of text written into XML and JSON documents.
#include <string>
#include <string_view>

namespace tucano::model {

// Appends text as XML character data or attribute value: & < > " ' as &amp; &lt; &gt; &#34;
// &#39;, tab and carriage return as &#x9; and &#xD;, line feed as &#xA; (kept raw when
// escapeNewline is false). Invalid UTF-8 and characters XML does not allow become U+FFFD.
void AppendEscapedXML(std::string& out, std::string_view text, bool escapeNewline = true);

// Appends text as the inside of a JSON string: " and \ escaped, control characters as \n, \r,
// \t, \b, \f or \u00XX, < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and \u2029,
// invalid UTF-8 as \ufffd.
void AppendEscapedJSON(std::string& out, std::string_view text);

}  // namespace tucano::model
