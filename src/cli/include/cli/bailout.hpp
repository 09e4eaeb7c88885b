// The one failure path: report, discard the output being written, exit 1.
#pragma once

namespace savlift {

[[noreturn, gnu::format(printf, 1, 2)]] void bailout(const char *format, ...);

// What bailout runs between the report and the exit: the output gives it
// the discarding of the file being written, as it creates it.
void onbailout(void (*hook)());

} // namespace savlift
