// The one failure path: report, remove a partial output, exit 1.
#pragma once

namespace savlift {

[[noreturn, gnu::format(printf, 1, 2)]] void bailout(const char *format, ...);

} // namespace savlift
