// Names between UTF-16, as Windows holds them, and the 8-bit form the rest
// of the tool passes around: UTF-8, and WTF-8 for unpaired surrogates, so
// that every name the system gives can be given back to it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace savlift {

std::string narrow(std::u16string_view w);
std::u16string widen(std::string_view s);

// Whether a Windows name holds a stream part: a colon anywhere after its
// root, which is a drive (C:, C:\), a \\?\C:\ or \\.\C:\ prefix, or a
// share (\\host\share\, \\?\UNC\host\share\). Other names in the device
// namespace (\\.\NUL, \\.\pipe\x) have no stream part: their colons are
// the device's own.
bool hasstream(std::u16string_view w);

} // namespace savlift
