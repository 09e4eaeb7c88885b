// What the page's tests share: where the page and the native tool are, how
// Chromium is started, the save files they hand the page, a static server
// on 127.0.0.1, and a driver that watches everything the page asks for.
import {test as base, expect} from '@playwright/test';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..', '..');
const webbuild = path.resolve(top, process.env.SAVLIFT_WEB_BUILD ?? 'build-web');
const nativebuild = path.resolve(top, process.env.SAVLIFT_NATIVE_BUILD ?? 'build');
export const pagefile = path.join(webbuild, 'savlift.html');
// What the page is made of: its sources and the module's two halves.
export const websource = path.join(top, 'web');
export const glue = path.join(webbuild, 'web', 'savlift_page.js');
export const wasm = path.join(webbuild, 'web', 'savlift_page.wasm');
const tool = path.join(nativebuild, 'savlift');
const mksample = path.join(nativebuild, 'tests', 'savlift_mksample');

export const version = /project\(savlift VERSION ([0-9.]+)/
	.exec(fs.readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8'))[1];

// The layout 4.83 facts the cases are built from (its layout table).
export const layout = {
	size: 90056,
	list2: 45260,  // 225 entries of 112 bytes
	groups: 73174, // 6 groups of 2744 bytes
	version4873: [0xCB, 0xA1, 0x45, 0xB6, 0xF3, 0x7D, 0x13, 0x40],
};

export const converted = 'File successfully converted';
export const report = message => `savlift: ${message}.\nFile *not* successfully converted`;

// Save files in a folder of this worker's own: the fixture builder's
// sample (no zero pick, so its conversion is fully determined) and files
// derived from it, and what the native tool writes for a file.
class saves {
	constructor() {
		for (const need of [pagefile, tool, mksample])
			if (!fs.existsSync(need))
				throw new Error(`${need} is missing: build the native tree and the web tree first (see README)`);
		this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'savlift-page-'));
		const sample = path.join(this.dir, 'sample.sav');
		execFileSync(mksample, [sample]);
		this.sample = fs.readFileSync(sample);
		fs.unlinkSync(sample);
		this.count = 0;
	}

	// A file of that name holding those bytes, in a folder of its own.
	file(name, bytes) {
		const dir = path.join(this.dir, String(this.count++));
		fs.mkdirSync(dir);
		const p = path.join(dir, name);
		fs.writeFileSync(p, bytes);
		return p;
	}

	// A folder of that name holding those files ({'sub/name.sav': bytes}),
	// in a folder of its own.
	folder(name, files) {
		const dir = path.join(this.dir, String(this.count++), name);
		for (const [p, bytes] of Object.entries(files)) {
			fs.mkdirSync(path.dirname(path.join(dir, p)), {recursive: true});
			fs.writeFileSync(path.join(dir, p), bytes);
		}
		return dir;
	}

	// The native tool's output for those bytes.
	native(bytes) {
		const input = this.file('in.sav', bytes);
		const output = path.join(path.dirname(input), 'out.sav');
		const said = execFileSync(tool, [input, output], {encoding: 'utf8'});
		if (said !== `${converted}\n`)
			throw new Error(`the native tool said: ${said}`);
		return fs.readFileSync(output);
	}

	remove() {
		fs.rmSync(this.dir, {recursive: true, force: true});
	}
}

// Serves the page and nothing else, and notes every request. Bounded: it
// closes with the worker, and in any case after ten minutes.
function serve() {
	const requests = [];
	// Pages other than the built one, by path: those a case made.
	const others = new Map();
	const server = http.createServer((req, res) => {
		requests.push(`${req.method} ${req.url}`);
		const other = others.get(req.url);
		if (req.method === 'GET' && (req.url === '/savlift.html' || other)) {
			res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
			res.end(other ?? fs.readFileSync(pagefile));
		} else {
			res.writeHead(404);
			res.end();
		}
	});
	const stop = setTimeout(() => server.close(), 600_000);
	stop.unref();
	return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
		url: `http://127.0.0.1:${server.address().port}/savlift.html`,
		requests,
		// Serves that page too, under a name of its own.
		offer: (name, bytes) => {
			others.set(`/${name}`, bytes);
			return `http://127.0.0.1:${server.address().port}/${name}`;
		},
		close: () => new Promise(done => {
			clearTimeout(stop);
			server.closeAllConnections();
			server.close(done);
		}),
	})));
}

// The page as a test uses it. Before the page's own script runs, it is
// set to note every Content-Security-Policy violation and the type of
// every Blob that becomes a link.
export class driver {
	constructor(page, url, server) {
		this.page = page;
		this.url = url;
		this.server = server;
		this.requests = [];
		this.problems = [];
		page.on('request', r => this.requests.push(r.url()));
		page.on('console', m => {
			if (m.type() === 'error' || m.type() === 'warning')
				this.problems.push(`console: ${m.text()}`);
		});
		page.on('pageerror', e => this.problems.push(`page error: ${e.message}`));
		this.results = page.locator('#results > li');
		this.opens = 0;
	}

	async open() {
		this.served = this.server.requests.length;
		this.opens++;
		await this.page.addInitScript(() => {
			window.savliftTest = {violations: [], blobs: {}, reads: []};
			document.addEventListener('securitypolicyviolation', e =>
				window.savliftTest.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
			const make = URL.createObjectURL;
			URL.createObjectURL = blob => {
				const url = make(blob);
				window.savliftTest.blobs[url] = blob.type;
				return url;
			};
			const read = Blob.prototype.arrayBuffer;
			Blob.prototype.arrayBuffer = function () {
				window.savliftTest.reads.push(this.size);
				return read.call(this);
			};
		});
		await this.goto();
	}

	// Opens the page again, for a case whose own init scripts (added with
	// page.addInitScript) must run before the page's script does.
	async reopen() {
		this.served = this.server.requests.length;
		this.opens++;
		await this.goto();
	}

	// Every case starts on a page that is ready, as a person would see
	// it: its module compiled, its controls live, and a frame painted
	// (Chromium drops input that arrives before the first paint).
	async goto() {
		await this.page.goto(this.url);
		await expect(this.page.locator('html')).toHaveAttribute('data-ready', 'true');
		await this.page.evaluate(() => new Promise(painted =>
			requestAnimationFrame(() => requestAnimationFrame(painted))));
	}

	// Chooses files with the page's file chooser, as a user would.
	async choose(...files) {
		await this.page.locator('#files').setInputFiles(files);
	}

	// Chooses a folder with the page's folder chooser.
	async choosefolder(dir) {
		await this.page.locator('#folder').setInputFiles(dir);
	}

	// Drops files and folders of this machine on the page, as a person
	// would: the browser's own drag and drop, driven through the DevTools
	// protocol, so that the page gets real entries to read.
	async drop(...paths) {
		const cdp = await this.page.context().newCDPSession(this.page);
		const data = {items: [], files: paths, dragOperationsMask: 1};
		for (const type of ['dragEnter', 'dragOver', 'drop'])
			await cdp.send('Input.dispatchDragEvent', {type, x: 20, y: 20, data});
		await cdp.detach();
	}

	// Follows "Download all": the zip's name, the names of its entries in
	// their order, and each file as unzip (which checks every file's CRC)
	// extracts it, by its path.
	async downloadall(into) {
		const [file] = await Promise.all([this.page.waitForEvent('download'),
			this.page.getByRole('button', {name: 'Download all'}).click()]);
		const zip = await file.path();
		const names = execFileSync('unzip', ['-Z1', zip], {encoding: 'utf8'}).split('\n').filter(Boolean);
		const dir = fs.mkdtempSync(path.join(into, 'unzipped-'));
		execFileSync('unzip', ['-q', zip, '-d', dir]);
		const files = {};
		for (const p of fs.readdirSync(dir, {recursive: true}).sort())
			if (fs.statSync(path.join(dir, p)).isFile())
				files[p] = fs.readFileSync(path.join(dir, p));
		return {name: file.suggestedFilename(), names, files};
	}

	// Waits for n results, then gives each: the name, the words shown, the
	// number of links and the download link (null unless just one), with
	// its file name, and the page's own measure of the time it took.
	async outcome(n) {
		// Each file is a fresh instance and a run: a deadline that grows
		// with their number, generous for a slow machine, only so that a
		// hang ends.
		await expect(this.results).toHaveCount(n, {timeout: 10_000 + n * 500});
		const all = [];
		for (let i = 0; i < n; i++) {
			const li = this.results.nth(i);
			const links = await li.locator('a').count();
			const link = links === 1 ? li.locator('a') : null;
			const plain = li.locator('.plain');
			all.push({
				state: await li.locator('.state').textContent(),
				name: await li.locator('.name').textContent(),
				plain: await plain.count() ? await plain.textContent() : null,
				said: await li.locator('pre').textContent(),
				links,
				link,
				download: link && await link.getAttribute('download'),
				ms: Number(await li.getAttribute('data-ms')),
			});
		}
		return all;
	}

	// Follows a download link: the file name the browser gives it, its
	// bytes, and the type of the Blob behind it.
	async download(link) {
		const [file] = await Promise.all([this.page.waitForEvent('download'), link.click()]);
		const href = await link.getAttribute('href');
		return {
			name: file.suggestedFilename(),
			bytes: fs.readFileSync(await file.path()),
			type: await this.page.evaluate(url => window.savliftTest.blobs[url], href),
		};
	}

	// What the server was asked for since the page was opened.
	serverlog() {
		return this.server.requests.slice(this.served);
	}

	async violations() {
		return this.page.evaluate(() => window.savliftTest.violations);
	}
}

export const test = base.extend({
	origin: ['http', {option: true}],
	saves: [async ({}, use) => {
		const s = new saves();
		await use(s);
		s.remove();
	}, {scope: 'worker'}],
	server: [async ({}, use) => {
		const s = await serve();
		await use(s);
		await s.close();
	}, {scope: 'worker'}],
	pageurl: async ({origin, server}, use) => {
		await use(origin === 'http' ? server.url : pathToFileURL(pagefile).href);
	},
	// Offers a page that a case made (edited, or built otherwise), in the
	// way this project opens pages: its URL.
	offerpage: async ({origin, server, saves}, use) => {
		await use((name, bytes) => {
			if (origin === 'http')
				return server.offer(name, bytes);
			const p = saves.file(name, bytes);
			return pathToFileURL(p).href;
		});
	},
	// The page, opened; afterwards, whatever the case did, the page asked
	// for nothing but itself, broke no rule of its policy and reported no
	// error.
	savlift: async ({page, pageurl, server}, use) => {
		const d = new driver(page, pageurl, server);
		await d.open();
		await use(d);
		expect(d.requests, 'requests').toEqual(Array(d.opens).fill(pageurl));
		expect(await d.violations(), 'policy violations').toEqual([]);
		expect(d.problems, 'errors and warnings').toEqual([]);
	},
});

export {expect};
