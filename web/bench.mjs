// The page's costs, in headless Chromium: the time from choosing the
// shipped sample to its download link being in place, as the page itself
// measures it (performance.now() from the file chooser's change event),
// over repeated conversions once the page has loaded; and the size of the
// page file. Driving the page adds round trips of its own, which the
// page's measure leaves out.
//
// usage: node bench.mjs [RUNS]            (in web/, once the web tree is configured)
// The page comes from ../build-web unless SAVLIFT_WEB_BUILD says otherwise.
import {chromium} from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');
const pagefile = path.join(path.resolve(top, process.env.SAVLIFT_WEB_BUILD ?? 'build-web'), 'savlift.html');
const sample = path.join(top, 'sample', 'sample.sav');
const runs = Number(process.argv[2] ?? 100);
const warmup = 5;

const browser = await chromium.launch({
	executablePath: process.env.SAVLIFT_CHROMIUM ?? '/usr/bin/chromium',
	args: [
		...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
		'--disable-background-networking', '--disable-component-update',
		'--disable-sync', '--no-first-run', '--disable-quic',
	],
});
const page = await browser.newPage();
await page.goto(pathToFileURL(pagefile).href);
await page.waitForLoadState('load');

const results = page.locator('#results > li');
const times = [];
let first;
for (let i = 0; i < warmup + runs; i++) {
	await page.locator('#files').setInputFiles(sample);
	const li = results.first();
	await li.locator('a[download]').waitFor();
	const ms = Number(await li.getAttribute('data-ms'));
	if (i === 0)
		first = ms;
	if (i >= warmup)
		times.push(ms);
	// A file of a path already listed would replace its result: each run
	// starts from an empty list.
	await page.getByRole('button', {name: 'Clear results'}).click();
	await results.first().waitFor({state: 'detached'});
}
await browser.close();

times.sort((a, b) => a - b);
const at = q => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const median = times.length % 2 ? at(0.5)
	: (times[times.length / 2 - 1] + times[times.length / 2]) / 2;
const size = fs.statSync(pagefile).size;

let missed = false;
const row = (measure, value, target, met) => {
	missed ||= !met;
	console.log(`| ${measure} | ${value} | ${target} | ${met ? 'met' : 'MISSED'} |`);
};
console.log(`| measure | savlift.html | target | |`);
console.log('|---|---|---|---|');
row(`median, choice to download link, ms (${runs} runs)`, median.toFixed(1), '< 50', median < 50);
console.log(`| fastest / 90th percentile / slowest, ms | ${times[0].toFixed(1)} / ${at(0.9).toFixed(1)} / ${times[times.length - 1].toFixed(1)} | | |`);
console.log(`| first file after the page has loaded, ms | ${first.toFixed(1)} | | |`);
row('page file, KB', (size / 1000).toFixed(1), '< 300', size < 300_000);
process.exit(missed ? 1 : 0);
