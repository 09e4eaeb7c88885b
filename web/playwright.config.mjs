// The page's tests in the system's Chromium (Debian: chromium), twice:
// the page served over HTTP from 127.0.0.1, and opened from disk.
//
//   cd web && npx playwright test
//
// The page and the native tool come from the trees the README's commands
// build (configuring the web tree installs the npm packages);
// SAVLIFT_WEB_BUILD, SAVLIFT_NATIVE_BUILD and SAVLIFT_CHROMIUM say
// otherwise.
import {defineConfig} from '@playwright/test';

const chromium = {
	executablePath: process.env.SAVLIFT_CHROMIUM ?? '/usr/bin/chromium',
	args: [
		// Chromium refuses to run as root with its sandbox.
		...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
		// Nothing of its own on the network, so that every request seen
		// is the page's.
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		'--no-first-run',
		'--disable-quic',
	],
};

export default defineConfig({
	testDir: 'tests',
	testMatch: '*.test.mjs',
	// The other engines' tests, which Playwright cannot drive, and the
	// page's rules and its build on their own, under Node's runner (npm
	// run unit).
	testIgnore: ['engines/**', 'unit/**'],
	timeout: 30_000,
	fullyParallel: true,
	forbidOnly: true,
	reporter: [['list']],
	use: {
		browserName: 'chromium',
		launchOptions: chromium,
		acceptDownloads: true,
		serviceWorkers: 'block',
	},
	projects: [
		{name: 'http', use: {origin: 'http'}},
		{name: 'file', use: {origin: 'file'}},
	],
});
