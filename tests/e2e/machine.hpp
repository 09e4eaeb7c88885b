// What the cases need of the machine, the tool's system and its launcher,
// found once at the runner's start: a case that needs what is missing is
// skipped, always in the same words, the table's.
#pragma once

#include <gtest/gtest.h>

namespace harness {

enum class cap {
	signals,            // signals from outside reach the tool's handlers
	posix_signals,      // signals beyond Ctrl-C (SIGINT)
	ignored_signals,    // a signal ignored beforehand stays quietly ignored
	lowest_rt_signal,   // SIGRTMIN reaches the tool as SIGRTMIN
	close_waits,        // the failure path's close waits on a full output
	renamed_folder,     // the output's folder stays within reach once renamed
	deep_folders,       // the tool works in a folder deeper than a path can name
	dangling_links,     // a link to a file not yet there names a new output
	leases,             // the temporary folder takes a lease
	devices,            // a device node can be made and opened in it
	device_namespace,   // Windows' \\?\ names
	case_folding,       // names that ignore letter case
	stream_identity,    // the tool can tell which file its streams are
	stream_names,       // Windows names with a stream part (a colon after the root)
	device_names,       // Windows names that lead to devices (nul.sav)
	quiet_com1,         // COM1, where AUX leads, is the null device
	proc_names,         // /proc/self/fd/N names the tool's own streams
	unnamed_files,      // the output is written aside as a file with no name
	permissions,        // a case can run the tool as a user other than root, in a
	                    // temporary folder that keeps modes and owners
	fd_limits,          // a limit on open files reaches the tool itself
	file_attributes,    // the temporary folder takes append-only and immutable
	                    // files and folders (chattr +a, +i)
	mount_namespaces,   // a process can have a mount namespace of its own, with
	                    // a tmpfs mounted in it
	unread_folders,     // the tool reaches an output through folders it may
	                    // pass or write but not read
	attributes,         // a replaced output keeps its ACL and extended attributes
	without_proc,       // the tool runs as it is where /proc is hidden

	// The output of a Windows program.
	windows_output,     // the tool is a Windows program
	windows_probe,      // a Windows helper program runs beside it
	launchers,          // Windows programs that start the tool: Explorer's
	                    // stand-in and another
};

// Fills the table; main calls it once, after the command line is read.
void check_machine();

// Why the machine lacks `c`, or null if it has it.
const char *lacking(cap c);

} // namespace harness

// Skips the case, in the table's words, when the machine lacks `c`.
#define NEED(c)                                                                \
	if (const char *const lacking_ = ::harness::lacking(c); lacking_ == nullptr) { \
	} else                                                                 \
		GTEST_SKIP() << lacking_
