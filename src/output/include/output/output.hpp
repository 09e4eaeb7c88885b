// The output file, whole: creating it, whether a failure or a signal
// removes it, keeping it and removing it. A run leaves a complete output or
// none. Nothing else creates, places or removes the output's file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace savlift {

// Refuses an output that is the input (inname, open as `in`), the tool's
// own standard output, error or input (by name, then by identity, however
// named), or a name that cannot be an output at all (refusedname),
// then creates or truncates it and gives the stream that the checked
// streams are to write. From here until keepoutput returns, a failure or a
// signal removes it if it is a regular file: the file this run wrote,
// wherever its name has gone, emptied first.
std::FILE *createoutput(const char *name, const char *inname, std::FILE *in);

// Writes out what is buffered, checks that every byte handed to the stream
// (`written` in all) is in the file, and closes it. After this, nothing
// removes the output.
void keepoutput(std::uint32_t written);

// For bailout: closes and removes the output if this run created it and it
// is not yet complete. A signal during this finishes the removal and ends
// the run by that signal.
void dropoutput();

// For a signal handler (catchsignals): removes an output that is not
// complete (again, if dropoutput was already at it: that is safe) and says
// the process is to end by the signal; false once the output is complete.
bool stopoutput() noexcept;

} // namespace savlift
