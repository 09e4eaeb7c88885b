// Names between UTF-16, as Windows holds them, and the 8-bit form the rest
// of the tool passes around: UTF-8, and WTF-8 for unpaired surrogates, so
// that every name the system gives can be given back to it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace savlift {

std::string narrow(std::u16string_view w);
std::u16string widen(std::string_view s);

// The root of a Windows name: a drive (C:, C:\), a prefix such as
// \\?\C:\ or \\.\C:\, a share (\\host\share\, \\?\UNC\host\share\), or
// the device namespace (\\.\NUL, \\.\pipe\x), where what follows is the
// device's own.
struct nameroot {
	bool device = false; // in the device namespace
	std::size_t share = std::u16string_view::npos; // where a share's name starts
	std::size_t end = 0; // where the root ends
};
nameroot rootof(std::u16string_view w);

// Whether a Windows name holds a stream part: a colon anywhere after its
// root, outside the device namespace.
bool hasstream(std::u16string_view w);

} // namespace savlift
