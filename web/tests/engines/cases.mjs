// The page's main cases in the engines that Playwright cannot drive: it
// starts; one file converts to what the native tool writes; a folder
// converts with its paths (where the driver can pick a folder), its
// same-named saves told so and its other files skipped; "Download all"
// gives a zip of exactly that; a save in layout 4.873 is already
// converted; a file changed after it was chosen gets what the engine
// gives; and a long name does not make a phone-wide page scroll
// sideways. Each
// engine's file (firefox.test.mjs, webkit.test.mjs) gives a browser; this
// one says what the page must do in it, from a server on 127.0.0.1 and
// from disk.
//
// A browser here is an object with:
//   name                  what the cases are called after
//   start(downloads)      starts it, saving downloads in that folder
//   stop()                ends it and all it started, whatever state it
//                         is in
//   goto(url)             opens that page, at a desktop's width
//   narrow(url, width, wrap)
//                         opens that page at that width; wrap(url, width)
//                         gives a page that holds it in a frame that wide,
//                         for a browser whose window cannot be made so
//                         narrow
//   run(fn, ...args)      runs fn in the page, and gives what its promise
//                         gives (args and result as JSON)
//   choose(selector, paths)
//                         sets those files on that file input, as its
//                         driver does
//   pickfolder(dir)       picks that folder with the page's folder chooser
//                         as a person does, through the browser's own
//                         folder pick; absent where the driver cannot
//   rewritten             what the engine's read of a file rewritten
//                         since it was chosen gives: the name of the
//                         error it fails with, or null where it reads
//                         the file as it is now
//   download(selector)    clicks that element, and gives the file the
//                         browser saved, once saved: {name, bytes}
import {describe, it, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {saves as savesof, serve, unzipped, pagefile, converted, report, other, listed, savesfolder, skippedfiles,
	foldersummary, mixedfolder, mixed, lines} from '../common.mjs';

// Deadlines only so that a hang ends, generous for a loaded machine: for
// a state waited for, for each call of the browser (which may wait for
// states itself), for a browser to start, and for a case (which may end
// in starting its browser again).
const deadline = 60_000;
const calldeadline = 120_000;
const startdeadline = 180_000;
const casedeadline = 900_000;

// Gives what the promise gives; at the deadline, fails saying what it
// waited for (a page that never answers leaves its driver's call open).
export function within(what, promise, ms = deadline) {
	let timer;
	const late = new Promise((_, fail) => {
		timer = setTimeout(() => fail(new Error(`gave up waiting for ${what}`)), ms);
	});
	return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Asks probe until it gives something other than null, undefined or
// false, and gives that; at the deadline, fails saying what it waited for.
export async function until(what, probe, ms = deadline) {
	const end = Date.now() + ms;
	for (;;) {
		const got = await within(what, probe(), Math.max(end - Date.now(), 0));
		if (got !== null && got !== undefined && got !== false)
			return got;
		if (Date.now() > end)
			throw new Error(`gave up waiting for ${what}`);
		await new Promise(next => setTimeout(next, 20));
	}
}

// Once the page is ready, before a case does anything: notes every Blob
// that becomes a URL, every run of the tool (an instance each), and every
// policy violation and error from then on.
function watch() {
	const t = window.savliftTest = {made: [], blobs: {}, problems: [], runs: 0};
	const instantiate = WebAssembly.instantiate;
	WebAssembly.instantiate = function (...args) {
		t.runs++;
		return instantiate.apply(this, args);
	};
	const make = URL.createObjectURL;
	URL.createObjectURL = blob => {
		const url = make(blob);
		t.blobs[url] = blob;
		t.made.push(url);
		return url;
	};
	addEventListener('securitypolicyviolation', e => t.problems.push(`policy: ${e.violatedDirective} ${e.blockedURI}`));
	addEventListener('error', e => t.problems.push(`error: ${e.message}`));
	addEventListener('unhandledrejection', e => t.problems.push(`unhandled: ${e.reason}`));
}

async function ready(b) {
	await until('the page to be ready', () => b.run(() => document.documentElement.dataset.ready === 'true'));
	await b.run(watch);
}

// Waits until every file taken is done (n results, and the work over),
// then gives each result as the page shows it.
async function outcome(b, n) {
	await until(`${n} results`, () => b.run(n => document.querySelectorAll('#results > li').length >= n &&
		!document.getElementById('outcome').hasAttribute('aria-busy'), n));
	return b.run(() => Array.from(document.querySelectorAll('#results > li'), li => ({
		state: li.querySelector('.state')?.textContent ?? null,
		name: li.querySelector('.name')?.textContent ?? null,
		plain: li.querySelector('.plain')?.textContent ?? null,
		said: li.querySelector('pre')?.textContent ?? null,
		same: li.querySelector('.samename') !== null,
		links: li.querySelectorAll('a').length,
		download: li.querySelector('a')?.getAttribute('download') ?? null,
	})));
}

const link = i => `#results > li:nth-child(${i + 1}) a`;

// How a folder reaches the page: picked with the folder chooser where the
// driver can pick one; elsewhere its files set on the folder chooser's
// input, which gives names without their folders (a second slot.sav goes
// under 2/). Each expected result is [name shown, state, what the tool
// said, the file in the folder].
const pickedfolder = {
	what: 'a folder picked with the folder chooser',
	listing: 'each file with its path',
	inzip: 'each under its path',
	take: (b, dir, files) => b.pickfolder(dir, files),
	want: listed.map(x => [...x, x[0].slice('Saves/'.length)]),
	skipped: skippedfiles,
	name: p => p,
};
const folderfiles = {
	what: 'the files of a folder set on the folder chooser',
	listing: 'the second slot.sav as 2/slot.sav',
	inzip: 'the second slot.sav under 2/',
	take: (b, dir, files) => b.choose('#folder', Object.keys(files).map(p => path.join(dir, p))),
	want: [
		['deep.sav', ...listed[0].slice(1), 'old/2025/a/deep.sav'],
		['slot.sav', ...listed[1].slice(1), 'slot1/slot.sav'],
		['2/slot.sav', ...listed[2].slice(1), 'slot2/slot.sav'],
	],
	skipped: ['notes.sav'],
	name: p => p.slice('Saves/'.length),
};

// The browser, each of its calls bounded: a page that never answers does
// not stop the case from ending, nor from starting its browser again.
function bounded(browser) {
	return new Proxy(browser, {
		get(target, key) {
			const value = target[key];
			if (typeof value !== 'function')
				return value;
			const ms = key === 'start' || key === 'stop' ? startdeadline : calldeadline;
			return (...args) => within(`${target.name}: ${String(key)}`, value.apply(target, args), ms);
		},
	});
}

export function cases(browser) {
	const b = bounded(browser);
	let saves;
	let server;
	let downloads;
	before(async () => {
		saves = new savesof();
		server = await serve();
		downloads = path.join(saves.dir, 'downloads');
		fs.mkdirSync(downloads);
		await b.start(downloads);
	}, {timeout: startdeadline});
	after(async () => {
		await b.stop();
		await server?.close();
		saves?.remove();
	}, {timeout: startdeadline});

	const folder = b.pickfolder ? pickedfolder : folderfiles;

	for (const origin of ['http', 'file'])
		describe(`${b.name}, the page ${origin === 'http' ? 'served from 127.0.0.1' : 'opened from disk'}`, () => {
			const pageurl = () => (origin === 'http' ? server.url : pathToFileURL(pagefile).href);
			// A page that holds the page in a frame that wide.
			const wrap = (url, width) => {
				const html = '<!doctype html><html lang="en"><meta charset="utf-8"><link rel="icon" href="data:,">' +
					`<title>savlift at ${width} px</title><style>body { margin: 0 } iframe { display: block; border: 0; ` +
					`width: ${width}px; height: 844px }</style><iframe src="${url}"></iframe></html>`;
				const name = `narrow-${width}.html`;
				return {name, url: origin === 'http' ? server.offer(name, html) : pathToFileURL(saves.file(name, html)).href};
			};

			// Each case: the page opened and ready; afterwards, no policy
			// violation or error in it, and the server asked for nothing
			// but the pages the case opened.
			const check = (title, body) => it(title, {timeout: casedeadline}, async () => {
				const since = server.requests.length;
				const opened = [];
				const page = {
					open: async () => {
						opened.push('GET /savlift.html');
						await b.goto(pageurl());
						await ready(b);
					},
					narrow: async width => {
						const wrapped = [];
						await b.narrow(pageurl(), width, (url, width) => {
							const w = wrap(url, width);
							wrapped.push(`GET /${w.name}`);
							return w.url;
						});
						opened.push(...wrapped, 'GET /savlift.html');
						await ready(b);
					},
				};
				try {
					await body(page);
					assert.deepEqual(await b.run(() => window.savliftTest.problems), [], 'policy violations and errors');
					assert.deepEqual(server.requests.slice(since), origin === 'http' ? opened : [], 'what the server was asked for');
				} catch (e) {
					// What a failed case leaves (a page that never answers,
					// say) is no start for the next one.
					await b.stop();
					fs.rmSync(downloads, {recursive: true});
					fs.mkdirSync(downloads);
					await b.start(downloads).catch(again => {
						e.message += `; then the browser could not be started again: ${again.message}`;
					});
					throw e;
				}
			});

			check('starts: "Starting…" is replaced, and no message says that it cannot run', async page => {
				await page.open();
				const shown = await b.run(() => ({
					status: document.getElementById('status').textContent,
					cannot: document.getElementById('cannot') !== null,
					says: document.body.innerText.includes('This browser cannot run savlift here'),
				}));
				assert.deepEqual(shown, {status: '', cannot: false, says: false});
			});

			check('converts one file to what the native tool writes', async page => {
				await page.open();
				await b.choose('#files', [saves.file('sample.sav', saves.sample)]);
				const [r] = await outcome(b, 1);
				assert.deepEqual(r, {state: 'Converted', name: 'sample.sav', plain: null, said: converted, same: false, links: 1,
					download: 'sample.sav'});
				const got = await b.download(link(0));
				assert.equal(got.name, 'sample.sav');
				assert.ok(got.bytes.equals(saves.native(saves.sample)), 'the bytes the native tool writes');
			});

			// Each result as expected, each download as the native tool
			// writes its file; gives the files of the folder.
			async function takefolder() {
				const {dir, files} = savesfolder(saves);
				await folder.take(b, dir, files);
				const r = await outcome(b, folder.want.length);
				assert.deepEqual(r.map(x => [x.name, x.state, x.said]), folder.want.map(x => x.slice(0, 3)));
				// The two slot.sav say that they share a name.
				assert.deepEqual(r.map(x => x.same), [false, true, true]);
				assert.deepEqual(await skippedlist(), folder.skipped);
				return files;
			}
			const skippedlist = () => b.run(() => Array.from(document.querySelectorAll('#skipped li'), li => li.textContent));

			check(`converts ${folder.what}, ${folder.listing}`, async page => {
				await page.open();
				const files = await takefolder();
				for (const [i, [name, state, , source]] of folder.want.entries()) {
					if (state !== 'Converted')
						continue;
					const got = await b.download(link(i));
					assert.equal(got.name, path.basename(name));
					assert.ok(got.bytes.equals(saves.native(files[source])), `the native tool's bytes for ${name}`);
				}
				assert.equal(await b.run(() => document.getElementById('summary').textContent), foldersummary);
			});

			check('converts a mixed folder\'s saves, and counts and lists its other files', async page => {
				await page.open();
				const {dir, files} = mixedfolder(saves);
				await folder.take(b, dir, files);
				const r = await outcome(b, mixed.results.length);
				const want = mixed.results.map(([name, ...rest]) => [folder.name(name), ...rest]);
				assert.deepEqual(r.map(x => [x.name, x.state, x.plain, x.said]), want);
				assert.deepEqual(await skippedlist(), mixed.skipped.map(folder.name));
				assert.equal(await b.run(() => document.getElementById('summary').textContent), mixed.summary);
				assert.equal(await b.run(() => window.savliftTest.runs), mixed.sent, 'runs of the tool');
			});

			check('a save in layout 4.873 chosen on its own is already converted', async page => {
				await page.open();
				await b.choose('#files', [saves.file('new.sav', saves.native(saves.sample))]);
				const [r] = await outcome(b, 1);
				assert.deepEqual([r.state, r.plain, r.said, r.links],
					['Already converted', lines.already, report('Can only convert from version 4.83'), 0]);
				assert.equal(await b.run(() => document.getElementById('status').textContent),
					'new.sav is in layout 4.873 already: nothing to do.');
			});

			check(`a file rewritten after it was chosen ${b.rewritten === null ? 'converts as it is now' :
				`fails its read with ${b.rewritten} and gets the line that the browser could not read it`}`, async page => {
				await page.open();
				// Every read held until the case lets it go; the name of the
				// error a read fails with noted.
				await b.run(() => {
					const read = Blob.prototype.arrayBuffer;
					let release;
					const released = new Promise(r => {
						release = r;
					});
					window.savliftLetGo = () => release();
					window.savliftReadError = null;
					Blob.prototype.arrayBuffer = function () {
						return released.then(() => read.call(this)).catch(e => {
							window.savliftReadError = e.name;
							throw e;
						});
					};
				});
				const file = saves.file('slot1.sav', saves.sample);
				await b.choose('#files', [file]);
				await until('the busy line', () => b.run(() => document.getElementById('status').textContent.startsWith('Converting')));
				const now = other(saves.sample);
				fs.writeFileSync(file, now);
				const later = new Date(Date.now() + 5000);
				fs.utimesSync(file, later, later);
				await b.run(() => window.savliftLetGo());
				const [r] = await outcome(b, 1);
				assert.equal(await b.run(() => window.savliftReadError), b.rewritten, 'the error the read failed with');
				if (b.rewritten === null) {
					assert.deepEqual([r.state, r.said], ['Converted', converted]);
					const got = await b.download(link(0));
					assert.ok(got.bytes.equals(saves.native(now)), 'the bytes the native tool writes for the file as it is now');
				} else {
					assert.deepEqual([r.state, r.plain, r.said, r.links], ['Not converted', lines.unreadable, null, 0]);
				}
			});

			check(`"Download all" after ${folder.what} gives a zip of each converted file as the native tool writes it, ${folder.inzip}`, async page => {
				await page.open();
				const files = await takefolder();
				const got = await b.download('#all');
				assert.equal(got.name, 'converted-4.873.zip');
				const zip = unzipped(saves.file(got.name, got.bytes), saves.dir);
				const want = folder.want.filter(x => x[1] === 'Converted');
				assert.deepEqual(zip.names, want.map(x => x[0]));
				assert.deepEqual(Object.keys(zip.files).sort(), want.map(x => x[0]).sort());
				for (const [name, , , source] of want)
					assert.ok(zip.files[name].equals(saves.native(files[source])), `the native tool's bytes for ${name}`);
			});

			check('a long name does not make the page scroll sideways at 390 px', async page => {
				await page.narrow(390);
				const long = 'My_Character_Backup_Copy_Before_The_Big_Update_2026-12-24.sav';
				await b.choose('#files', [saves.file(long, saves.sample), saves.file(long.replace('.sav', '.bad'), Buffer.alloc(1))]);
				const r = await outcome(b, 2);
				assert.deepEqual(r.map(x => x.name), [long, long.replace('.sav', '.bad')]);
				const view = await b.run(() => ({
					width: innerWidth,
					// What can be scrolled to sideways, against what shows.
					content: document.documentElement.scrollWidth,
					shown: document.documentElement.clientWidth,
				}));
				assert.equal(view.width, 390, 'the page\'s width');
				assert.ok(view.content <= view.shown, `the page is ${view.content} px wide, of which ${view.shown} px show`);
			});
		});
}
