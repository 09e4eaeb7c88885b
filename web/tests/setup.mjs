// What the page's tests in Chromium share, besides what every engine's
// tests share (common.mjs): the fixtures that give each case its saves,
// its server and its page, and a driver that watches everything the page
// asks for.
import {test as base, expect} from '@playwright/test';
import fs from 'node:fs';
import {pathToFileURL} from 'node:url';
import {saves, serve, unzipped, pagefile} from './common.mjs';

export {pagefile, websource, glue, wasm, version, layout, converted, report} from './common.mjs';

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

	// Follows "Download all": the zip's name, and its entries as unzipped()
	// gives them.
	async downloadall(into) {
		const [file] = await Promise.all([this.page.waitForEvent('download'),
			this.page.getByRole('button', {name: 'Download all'}).click()]);
		return {name: file.suggestedFilename(), ...unzipped(await file.path(), into)};
	}

	// Waits for n results and the end of the work, then gives each: the
	// name, its plain line, the tool's words (null where it never ran),
	// the number of links and the download link (null unless just one),
	// with its file name, and the page's own measure of the time it took.
	async outcome(n) {
		// Each file is a fresh instance and a run: a deadline that grows
		// with their number, generous for a slow machine, only so that a
		// hang ends.
		await expect(this.results).toHaveCount(n, {timeout: 10_000 + n * 500});
		await expect(this.page.locator('#outcome')).not.toHaveAttribute('aria-busy', /./, {timeout: 10_000 + n * 500});
		const all = [];
		for (let i = 0; i < n; i++) {
			const li = this.results.nth(i);
			const links = await li.locator('a').count();
			const link = links === 1 ? li.locator('a') : null;
			const plain = li.locator('.plain');
			const said = li.locator('pre');
			all.push({
				state: await li.locator('.state').textContent(),
				name: await li.locator('.name').textContent(),
				plain: await plain.count() ? await plain.textContent() : null,
				said: await said.count() ? await said.textContent() : null,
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
