// The output file, whole: opening it, whether a failure or a signal
// removes it, and the removal. A run leaves a complete output or none.
#pragma once

namespace savlift {

// First thing in a run: from here on a signal that ends the process
// removes an output that is not yet complete (and, once the output is
// complete, ends the run with status 0), and a size limit or a closed pipe
// makes a write fail instead of killing the process.
void watchsignals();

// Refuses an output that is the input (inname, open as infile) or the
// tool's own standard output or error (by name, then by identity, however
// named), then creates or truncates it as outfile. From here until
// closeoutput returns, a failure or a signal removes it if it is a regular
// file: the file this run wrote, wherever its name has gone, emptied first.
void openoutput(const char *name, const char *inname);

// Writes out what is buffered, checks that every byte is in the file and
// closes it. After this, nothing removes the output.
void closeoutput();

// For bailout: closes and removes the output if this run opened it and it
// is not yet complete. A signal during this finishes the removal and ends
// the run by that signal.
void dropoutput();

} // namespace savlift
