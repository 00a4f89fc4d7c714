// Splits a certificate filter (key usage, extended key usage, distinguished
// name, template identifier) into its comma-separated items.
#pragma once

#include <list>
#include <string>

// Items in order, untrimmed. A trailing "," yields an empty last item, two
// commas an empty item between them; an empty text yields one empty item.
std::list<std::string> SplitCertFilterItems(const std::string& filter);
