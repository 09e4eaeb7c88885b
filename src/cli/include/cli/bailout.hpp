// The one failure path: report, remove a partial output, exit 1.
#pragma once

namespace savlift {

[[noreturn, gnu::format(printf, 1, 2)]] void bailout(const char *format, ...);

// What bailout runs between the report and the exit: the driver gives it
// the output's removal, which itself reports through bailout.
void onbailout(void (*hook)());

} // namespace savlift
