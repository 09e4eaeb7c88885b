#include "cli/output.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/bailout.hpp"
#include "cli/platform.hpp"
#include "cli/state.hpp"

namespace savlift {

namespace {

// Who holds the output. A signal handler (on Windows a thread of its own)
// and the failure path each take it by one exchange, so the file is
// removed once and the process ends only after that.
enum : int {
	none,     // not opened yet: nothing to remove
	open,     // being written: a failure or a signal removes it
	closing,  // every byte is in: the close may still fail
	kept,     // complete and closed: stays
	dropping, // being removed
};
std::atomic<int> state{none};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

bool removable; // a regular file: devices and FIFOs are not ours to delete
removal target;

// From a signal handler: false when the failure path already holds the
// output and will end the process itself.
bool stop() noexcept
{
	int s = open;
	if (state.compare_exchange_strong(s, dropping)) {
		if (removable)
			removefile(target);
		return true;
	}
	return s != dropping;
}

} // namespace

void watchsignals()
{
	catchsignals(stop);
}

void openoutput(const char *name, const char *inname)
{
	outname = name;

	const fileinfo out = infoof(name);
	if (std::strcmp(name, inname) == 0 || out.id == infoof(infile).id)
		bailout("Can't use the same name for input and output");
	// A device (the terminal, a null device) is no file of ours; a file
	// or pipe that is our own stdout or stderr would get the messages
	// mixed into the save.
	if (out.kind != filekind::chardev) {
		if (out.id == infoof(stdout).id)
			bailout("Can't use %s as output: it is standard output", name);
		if (out.id == infoof(stderr).id)
			bailout("Can't use %s as output: it is standard error", name);
	}

	// A signal between the open and the marking would leave the new file
	// behind, unknown to the handler.
	holdsignals();
	outfile = openwrite(name);
	if (outfile != nullptr) {
		const fileinfo opened = infoof(outfile);
		removable = opened.kind == filekind::regular;
		if (removable)
			target = removaltarget(name, opened.id);
		state = open;
	}
	releasesignals();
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

	int s = open;
	if (!state.compare_exchange_strong(s, closing))
		awaitend(); // a signal is removing it
	if (std::fclose(std::exchange(outfile, nullptr)) != 0)
		bailout("Can't close %s file after writing", outname);
	state = kept;
}

void dropoutput()
{
	int s = state;
	do {
		if (s == none || s == kept)
			return;
		if (s == dropping)
			awaitend(); // a signal is removing it
	} while (!state.compare_exchange_weak(s, dropping));

	// Closed before the removal: some systems refuse to remove an open
	// file. Neither step is checked: we are failing anyway.
	if (s == open)
		(void)std::fclose(std::exchange(outfile, nullptr));
	if (removable)
		removefile(target);
}

} // namespace savlift
