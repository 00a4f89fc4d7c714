#include "CertFilterItems.h"

#include "TTokenParser.h"

std::list<std::string> SplitCertFilterItems(const std::string& filter)
{
    std::list<std::string> items;
    TTokenParser<char> parser(filter);
    std::string item;
    while (parser.NextToken(item, ",")) {
        items.push_back(item);
    }
    // The rest after the last comma is the last item, empty when nothing is left.
    parser.RestOfStr(item);
    items.push_back(item);
    return items;
}
