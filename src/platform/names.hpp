// Names between UTF-16, as Windows holds them, and the 8-bit form the rest
// of the tool passes around: UTF-8, and WTF-8 for unpaired surrogates, so
// that every name the system gives can be given back to it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace savlift {

std::string narrow(std::u16string_view w);
std::u16string widen(std::string_view s);

} // namespace savlift
