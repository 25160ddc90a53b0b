// Text made safe for XML 1.0 character data and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `text` with &, <, >, " and ' as character references. What XML
// cannot carry at all, even as a reference (invalid UTF-8, control
// characters other than tab, line feed and carriage return, U+FFFE and
// U+FFFF), becomes U+FFFD, so any text gives a well-formed document.
void AppendXml(std::string& out, std::string_view text);

std::string Xml(std::string_view text);

}  // namespace text
