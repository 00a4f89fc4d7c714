// What the input string of a parse is.
#pragma once

enum XmlParserInputType {
    XML_INPUT_TEXT = 0,  // the XML text itself
    XML_INPUT_FILE = 1,  // the path of an XML file
};
