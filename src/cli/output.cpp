#include "cli/output.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/bailout.hpp"
#include "platform/platform.hpp"
#include "cli/state.hpp"

namespace savlift {

namespace {

// Where the output stands. The failure path and a signal handler both
// read it; a signal handler interrupts the pass where it is (on Windows
// the pass is stopped first), so one atomic value is enough.
enum : int {
	none,     // not opened yet: nothing to remove
	open,     // being written: a failure or a signal removes it
	closing,  // every byte is in, the close not yet checked: still removed
	kept,     // complete and closed: stays
	dropping, // the failure path is removing it
};
std::atomic<int> state{none};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// A regular file: devices and FIFOs are not ours to delete, and are never
// armed for it (dropfile and keepfile then do nothing).
bool removable;

// From a signal handler: removes an output that is not complete (again,
// if the failure path was already at it: that is safe) and says the
// process is to end by the signal; false once the output is complete.
bool stop() noexcept
{
	const int s = state;
	if (s == kept)
		return false;
	if (s != none)
		dropfile();
	return true;
}

// Why an output is refused.
enum class refusal { none, input, own_stdout, own_stderr, unopenable };

// The output must not be the input, nor where our own messages go.
refusal refused(const fileinfo &out)
{
	if (out.id == infoof(infile).id)
		return refusal::input;
	// A device (the terminal, a null device) is no file of ours; a file
	// or pipe that is our own stdout or stderr would get the messages
	// mixed into the save.
	if (out.kind != filekind::chardev) {
		if (out.id == infoof(stdout).id)
			return refusal::own_stdout;
		if (out.id == infoof(stderr).id)
			return refusal::own_stderr;
	}
	return refusal::none;
}

void refuse(refusal r, const char *name)
{
	switch (r) {
	case refusal::none:
		return;
	case refusal::input:
		bailout("Can't use the same name for input and output");
	case refusal::own_stdout:
		bailout("Can't use %s as output: it is standard output", name);
	case refusal::own_stderr:
		bailout("Can't use %s as output: it is standard error", name);
	case refusal::unopenable:
		bailout("Can't open %s file for writing", name);
	}
}

// Takes the file just opened as the output, with the stop signals held:
// refused on what it turned out to be (what its name could not tell, or
// what it has become since), else emptied and marked as ours. A refusal
// is reported once the signals are let through again, since the report
// may wait on its stream.
refusal adopt(const char *name)
{
	const fileinfo opened = infoof(outfile);
	if (const refusal r = refused(opened); r != refusal::none)
		return r;
	removable = opened.kind == filekind::regular;
	if (removable) {
		if (!emptyfile(outfile))
			return refusal::unopenable;
		armfile(outfile, name, opened.id);
	}
	state = open;
	return refusal::none;
}

} // namespace

void watchsignals()
{
	catchsignals(stop);
}

void openoutput(const char *name, const char *inname)
{
	outname = name;
	if (std::strcmp(name, inname) == 0)
		bailout("Can't use the same name for input and output");
	refuse(refused(infoof(name)), name);

	// A signal between creating the file and arming its removal would
	// leave it behind; an open that does not wait can be held for.
	bool busy = false;
	refusal r = refusal::none;
	holdsignals();
	outfile = openwrite(name, false, busy);
	if (outfile != nullptr)
		r = adopt(name);
	releasesignals();

	// What waits at its open (a FIFO for its reader, a file for a lease to
	// be given up) creates nothing: wait with the signals let through.
	if (busy) {
		outfile = openwrite(name, true, busy);
		holdsignals();
		if (outfile != nullptr)
			r = adopt(name);
		releasesignals();
	}
	refuse(r, name);
	if (outfile == nullptr)
		bailout("Can't open %s file for writing", name);
}

void closeoutput()
{
	// The last buffered bytes reach the file only here. Some C runtimes
	// take a short write for success (the Windows one did when a file size
	// limit cut the last write), so a regular file must hold every byte.
	if (std::fflush(outfile) != 0 ||
	    (removable && filesize(outfile) != bytes_written))
		bailout("Can't close %s file after writing", outname);

	state = closing;
	if (!keepfile())
		bailout("Can't close %s file after writing", outname);
	if (std::fclose(std::exchange(outfile, nullptr)) != 0)
		bailout("Can't close %s file after writing", outname);
	state = kept;
}

void dropoutput()
{
	if (state.exchange(dropping) == none)
		return;
	// The stream first: what it still holds must not land in the file
	// after it was emptied. Not checked: we are failing anyway.
	if (outfile != nullptr)
		(void)std::fclose(std::exchange(outfile, nullptr));
	dropfile();
}

} // namespace savlift
