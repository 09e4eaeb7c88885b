// The tool's name, as it begins every report it writes ("NAME: MESSAGE.").
#pragma once

namespace savlift {

inline constexpr const char *progname = "savlift";

} // namespace savlift
