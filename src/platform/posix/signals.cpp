// The POSIX side of the signals: those of a write that cannot be done are
// ignored, those that end a process are caught, so that the output's hook
// runs first, and held back while the file aside is created or put in
// place. What the hook does is the output's.
#include "platform/platform.hpp"

#include <signal.h>
#include <unistd.h>

#include "posix.hpp"

namespace savlift {

namespace {

// The signals that end a process by default and can be caught. The first
// group come from outside (a user, a shell, a timer, a limit, a power
// failure), as do the real-time signals after them; the second are what a
// crash of the tool itself raises, an abort (an uncaught exception) too.
constexpr int stopsignals[] = {
	SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
	SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL)
	SIGPOLL,
#elif defined(SIGIO)
	SIGIO,
#endif
#if defined(SIGPWR)
	SIGPWR,
#endif
#if defined(SIGSTKFLT)
	SIGSTKFLT,
#endif
};
constexpr int crashsignals[] = {
	SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
};

// Calls f for every signal above, the real-time ones (whose numbers are
// known only at run time) included, crash signals only if asked.
template <class F>
void eachsignal(bool crashes, F f)
{
	for (int sig : stopsignals)
		f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		f(sig);
#endif
	if (crashes)
		for (int sig : crashsignals)
			f(sig);
}

sigset_t setof(bool crashes)
{
	sigset_t set;
	(void)sigemptyset(&set);
	eachsignal(crashes, [&set](int sig) { (void)sigaddset(&set, sig); });
	return set;
}

bool (*stophook)() noexcept;

extern "C" void onsignal(int sig)
{
	if (!stophook())
		_exit(0); // the output is complete: only the success line is lost
	// Die by the same signal, at once: not back into a write or close
	// that may never return. A crash signal then dumps core as it would.
	(void)signal(sig, SIG_DFL);
	sigset_t only;
	(void)sigemptyset(&only);
	(void)sigaddset(&only, sig);
	(void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)raise(sig);
	_exit(128 + sig); // not reached: every signal here ends the process
}

// The mask the caller gave us: a signal it had blocked stays blocked.
sigset_t heldfrom;

} // namespace

void ignorewritesignals()
{
	(void)signal(SIGXFSZ, SIG_IGN);
	(void)signal(SIGPIPE, SIG_IGN);
}

void catchsignals(bool (*stop)() noexcept)
{
	const bool onstack = signalstack();

	stophook = stop;
	struct sigaction sa = {};
	sa.sa_handler = onsignal;
	sa.sa_flags = onstack ? SA_ONSTACK : 0;
	sa.sa_mask = setof(true); // one at a time
	eachsignal(true, [&sa](int sig) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			(void)sigaction(sig, &sa, nullptr);
	});
}

void holdsignals()
{
	// A crash signal from outside too: only the steps in between run
	// meanwhile, and they raise none.
	const sigset_t set = setof(true);
	(void)sigprocmask(SIG_BLOCK, &set, &heldfrom);
}

void releasesignals()
{
	(void)sigprocmask(SIG_SETMASK, &heldfrom, nullptr);
}

} // namespace savlift
