// The page for a player who never opens a terminal: it starts, or says why
// not; it is built the same from any checkout; it guides; and its names
// can neither disguise a file nor push the page wider than a phone.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test, expect, converted, driver, pagefile, websource, glue, wasm, version} from './setup.mjs';
import {savesfolder} from './common.mjs';
import {pagesources, style} from '../pagesources.mjs';

const cannot = 'This browser cannot run savlift here. Open this page in a current version of Firefox, Chrome, Edge or Safari.';
const noscript = 'This page needs JavaScript: turn it on for this page, then reload it.';
// Well under the five seconds that the message waits for on its own.
const atonce = {timeout: 2000};

// Opens a page and gives what went wrong in it.
async function openplain(page, url) {
	const errors = [];
	page.on('pageerror', e => errors.push(e.message));
	await page.goto(url);
	return errors;
}

test.describe('starting', () => {
	test('says "Starting…" until ready, then neither that nor the message', async ({savlift, page}) => {
		// As built, before any script ran.
		const built = fs.readFileSync(pagefile, 'utf8');
		expect(built).toContain('<p class="status" id="status" role="status">Starting…</p>');
		expect(built).toContain(`<p class="problem" id="cannot">${cannot}</p>`);
		// Once ready (the driver waited for it).
		await expect(page.locator('#status')).not.toHaveText('Starting…');
		await expect(page.locator('#cannot')).toHaveCount(0);
	});

	const without = [
		{what: 'no WebAssembly at all', init: () => {
			delete window.WebAssembly;
		}},
		{what: 'a compilation that fails', init: () => {
			WebAssembly.compile = () => Promise.reject(new WebAssembly.CompileError('refused by policy'));
		}},
	];
	for (const c of without)
		test(`with ${c.what}, the message shows at once and nothing escapes`, async ({page, pageurl}) => {
			await page.addInitScript(c.init);
			const errors = await openplain(page, pageurl);
			await expect(page.locator('#cannot')).toBeVisible(atonce);
			await expect(page.locator('#cannot')).toHaveText(cannot);
			await expect(page.locator('#status')).toHaveText('');
			expect(await page.locator('html').getAttribute('data-ready')).toBe(null);
			expect(errors, 'exceptions that escaped').toEqual([]);
		});

	// A host that edits the built page (or a broken build) leaves a
	// script that its policy refuses: the page cannot say so itself.
	const edits = [
		{what: 'script', within: {timeout: 10_000},
			edit: html => html.replace("'use strict';", "'use strict'; "), blocked: ['script-src-elem']},
		{what: 'script and style', within: atonce,
			edit: html => html.replace("'use strict';", "'use strict'; ").replace(':root {', ':root  {'),
			blocked: ['script-src-elem', 'style-src-elem']},
	];
	for (const c of edits)
		test(`a page whose ${c.what} was edited after the build shows the message`, async ({page, offerpage}) => {
			const built = fs.readFileSync(pagefile, 'utf8');
			const edited = c.edit(built);
			expect(edited).not.toBe(built);
			const violations = [];
			await page.addInitScript(() => {
				window.savliftBlocked = [];
				document.addEventListener('securitypolicyviolation', e =>
					window.savliftBlocked.push(e.violatedDirective));
			});
			await openplain(page, offerpage('edited.html', edited));
			await expect(page.locator('#cannot')).toBeVisible(c.within);
			await expect(page.locator('#status')).toHaveText('Starting…');
			violations.push(...await page.evaluate(() => window.savliftBlocked));
			expect([...new Set(violations)].sort()).toEqual(c.blocked);
		});
});

test.describe('without scripts', () => {
	test.use({javaScriptEnabled: false});
	test('<noscript> says what to do, the only message; no "Starting…", and the choosers disabled', async ({page, pageurl}) => {
		await page.goto(pageurl);
		await expect(page.locator('noscript > p')).toBeVisible();
		await expect(page.locator('noscript > p')).toHaveText(noscript);
		// The one in the markup, which waits for a script that is blocked,
		// would say a second thing.
		await expect(page.locator('#cannot')).toHaveCSS('display', 'none');
		await expect(page.locator('#status')).toBeHidden();
		await expect(page.getByLabel('Choose save files of layout 4.83')).toBeDisabled();
		await expect(page.getByRole('button', {name: 'Choose a folder'})).toBeDisabled();
		await expect(page.locator('#folder')).toBeDisabled();
	});
});

test.describe('built from any checkout', () => {
	test('a page built from CRLF sources converts', async ({page, saves, server, offerpage}) => {
		// Every source of the page as a Windows checkout with autocrlf has
		// them, one lone CR in the style besides.
		const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'savlift-crlf-'));
		try {
			const crlf = text => text.replace(/\n/g, '\r\n');
			for (const name of pagesources) {
				const text = fs.readFileSync(path.join(websource, name), 'utf8');
				fs.writeFileSync(path.join(dir, name), crlf(name === style ? text.replace('\n', '\r') : text));
			}
			fs.writeFileSync(path.join(dir, 'glue.js'), crlf(fs.readFileSync(glue, 'utf8')));
			// The zip library and the licences, as that checkout has them.
			const fflate = path.join(dir, 'fflate');
			fs.mkdirSync(path.join(fflate, 'umd'), {recursive: true});
			for (const name of ['umd/index.js', 'LICENSE', 'package.json'])
				fs.writeFileSync(path.join(fflate, name),
					crlf(fs.readFileSync(path.join(websource, 'node_modules', 'fflate', name), 'utf8')));
			fs.writeFileSync(path.join(dir, 'LICENSE'), crlf(fs.readFileSync(path.join(websource, '..', 'LICENSE'), 'utf8')));
			const out = path.join(dir, 'savlift.html');
			execFileSync(process.execPath, [path.join(websource, 'mkpage.mjs'), '--source', dir,
				'--glue', path.join(dir, 'glue.js'), '--wasm', wasm, '--fflate', fflate,
				'--licence', path.join(dir, 'LICENSE'), '--version', '0', '--out', out]);
			const built = fs.readFileSync(out);
			expect(built.includes('\r'), 'a CR in the page').toBe(false);

			const d = new driver(page, offerpage('crlf.html', built), server);
			await d.open();
			await d.choose(saves.file('sample.sav', saves.sample));
			const [r] = await d.outcome(1);
			expect(r.said).toBe(converted);
			const got = await d.download(r.link);
			expect(Buffer.compare(got.bytes, saves.native(saves.sample)), 'the bytes the native tool writes').toBe(0);
			expect(await d.violations(), 'policy violations').toEqual([]);
			expect(d.problems, 'errors and warnings').toEqual([]);
		} finally {
			fs.rmSync(dir, {recursive: true, force: true});
		}
	});
});

test.describe('guidance', () => {
	const steps = [
		'Download the converted files, one by one or all at once as a zip.',
		'Keep a copy of your original saves, then put the converted files where the game looks for its saves.',
	];
	test('three numbered steps, and the drop hint, where a fine pointer can drop', async ({savlift, page}) => {
		await expect(page.locator('ol#steps > li')).toHaveText([
			'Choose your 4.83 save files, or a folder of them, or drop them here.', ...steps], {useInnerText: true});
		await expect(page.locator('#drophint')).toBeVisible();
	});

	test('the busy line shows while a file is read, and goes once it is done', async ({savlift, saves, page}) => {
		await page.addInitScript(() => {
			const read = Blob.prototype.arrayBuffer;
			let release;
			window.savliftRelease = new Promise(r => {
				release = r;
			});
			window.savliftLetGo = () => release();
			Blob.prototype.arrayBuffer = function () {
				return window.savliftRelease.then(() => read.call(this));
			};
		});
		await savlift.reopen();
		await savlift.choose(saves.file('sample.sav', saves.sample));
		await expect(page.locator('#status')).toHaveText('Converting sample.sav…');
		await expect(page.getByRole('status')).toHaveText('Converting sample.sav…');
		await expect(savlift.results).toHaveCount(0);
		await page.evaluate(() => window.savliftLetGo());
		const [r] = await savlift.outcome(1);
		expect(r.said).toBe(converted);
		await expect(page.locator('#status')).toHaveText('sample.sav converted: download it below.');
	});

	test('"Clear results" removes the results and revokes their downloads', async ({savlift, saves, page}) => {
		await page.addInitScript(() => {
			window.savliftRevoked = [];
			const revoke = URL.revokeObjectURL;
			URL.revokeObjectURL = url => {
				window.savliftRevoked.push(url);
				revoke(url);
			};
		});
		await savlift.reopen();
		const clear = page.getByRole('button', {name: 'Clear results'});
		await expect(clear).toBeHidden();
		await savlift.choose(
			saves.file('a.sav', saves.sample),
			saves.file('b.sav', saves.sample.subarray(0, 10)),
			saves.file('c.sav', saves.sample));
		const r = await savlift.outcome(3);
		const hrefs = [await r[0].link.getAttribute('href'), await r[2].link.getAttribute('href')];
		await clear.click();
		await expect(savlift.results).toHaveCount(0);
		await expect(clear).toBeHidden();
		expect((await page.evaluate(() => window.savliftRevoked)).sort()).toEqual(hrefs.sort());
		// And the page goes on.
		await savlift.choose(saves.file('d.sav', saves.sample));
		const [d] = await savlift.outcome(1);
		expect(d.download).toBe('d.sav');
	});
});

test.describe('on a phone', () => {
	test.use({viewport: {width: 390, height: 844}, hasTouch: true, isMobile: true});
	test('no drop hint, and the first step says only to choose', async ({savlift, page}) => {
		expect(await page.evaluate(() => matchMedia('(pointer: fine)').matches)).toBe(false);
		await expect(page.locator('ol#steps > li').first()).toHaveText('Choose your 4.83 save files.', {useInnerText: true});
		await expect(page.locator('#drophint')).toBeHidden();
	});
});

test.describe('names', () => {
	// Each control shown as its mark, and saved as _.
	const controls = [
		{name: '\u202Evas.exe', shown: '⟨U+202E⟩vas.exe', saved: '_vas.exe'},
		{name: 'a\u061Cb\u200Ec\u200F.sav', shown: 'a⟨U+061C⟩b⟨U+200E⟩c⟨U+200F⟩.sav', saved: 'a_b_c_.sav'},
		{name: '\u202A\u202B\u202C\u202Dx.sav', shown: '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩x.sav', saved: '____x.sav'},
		{name: '\u2066\u2067\u2068\u2069y.sav', shown: '⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩y.sav', saved: '____y.sav'},
	];
	for (const c of controls)
		test(`bidirectional controls are shown as marks and saved as _: ${c.shown}`, async ({savlift, saves, page}) => {
			await savlift.choose(saves.file(c.name, saves.sample));
			const [r] = await savlift.outcome(1);
			expect(r.name).toBe(c.shown);
			expect(r.said).toBe(converted);
			expect(await r.link.textContent()).toBe(`Download ${c.shown}`);
			expect(r.download).toBe(c.saved);
			await expect(page.locator('#results .name > bdi')).toHaveText(c.shown);
			const got = await savlift.download(r.link);
			expect(got.name).toBe(c.saved);
			expect(Buffer.compare(got.bytes, saves.native(saves.sample))).toBe(0);
		});

	// 320 px: the width of 400 % zoom, where content must reflow.
	const long = 'My_Character_Backup_Copy_Before_The_Big_Update_2026-12-24.sav';
	for (const width of [390, 320])
		test(`a long name does not make the page scroll sideways at ${width} px`, async ({savlift, saves, page}) => {
			await page.setViewportSize({width, height: 800});
			await savlift.choose(saves.file(long, saves.sample), saves.file(long.replace('.sav', '.bad'), Buffer.alloc(1)));
			const r = await savlift.outcome(2);
			expect(r.map(x => x.name)).toEqual([long, long.replace('.sav', '.bad')]);
			const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
			expect(widths[0], 'the page\'s width against the window\'s').toBeLessThanOrEqual(widths[1]);
		});
});

test.describe('licences', () => {
	const pinned = JSON.parse(fs.readFileSync(path.join(websource, 'package.json'), 'utf8')).dependencies.fflate;
	const text = name => fs.readFileSync(name, 'utf8').trim();
	test('the foot of the page holds savlift\'s licence and that of fflate, which makes the zip', async ({savlift, page}) => {
		const licences = page.getByRole('region', {name: 'Licences'});
		await expect(licences.locator('summary')).toHaveText([
			`savlift ${version}: MIT licence`, `fflate ${pinned}, which makes the zip: MIT licence`]);
		expect(await licences.locator('pre').allTextContents()).toEqual([
			text(path.join(websource, '..', 'LICENSE')),
			text(path.join(websource, 'node_modules', 'fflate', 'LICENSE'))]);
		await licences.locator('summary').first().click();
		await expect(licences.locator('pre').first()).toBeVisible();
	});

	test('the page holds the pinned fflate as npm installed it', async () => {
		const lock = JSON.parse(fs.readFileSync(path.join(websource, 'package-lock.json'), 'utf8'));
		expect(lock.packages['node_modules/fflate'].version).toBe(pinned);
		const installed = path.join(websource, 'node_modules', 'fflate');
		expect(JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8')).version).toBe(pinned);
		expect(fs.readFileSync(pagefile, 'utf8')).toContain(text(path.join(installed, 'umd', 'index.js')));
	});

	test('without fflate installed, the build says what to do', async () => {
		const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'savlift-nofflate-'));
		try {
			const run = () => execFileSync(process.execPath, [path.join(websource, 'mkpage.mjs'), '--source', websource,
				'--glue', glue, '--wasm', wasm, '--fflate', path.join(dir, 'fflate'),
				'--licence', path.join(websource, '..', 'LICENSE'), '--version', '0', '--out', path.join(dir, 'page.html')],
			{stdio: 'pipe', encoding: 'utf8'});
			let failure = null;
			try {
				run();
			} catch (e) {
				failure = e;
			}
			expect(failure?.status).toBe(1);
			expect(failure.stderr).toBe(`mkpage: ${path.join(dir, 'fflate', 'umd', 'index.js')} is missing: run npm ci in web/ first\n`);
			expect(fs.existsSync(path.join(dir, 'page.html'))).toBe(false);
		} finally {
			fs.rmSync(dir, {recursive: true, force: true});
		}
	});
});

// axe-core, given to the page through the driver (its policy refuses an
// added script), on the page with results of every kind: converted,
// already converted and not converted, same-named saves, and a folder's
// skipped files in their open list.
const axe = fs.readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
const views = [
	{what: 'light', use: {colorScheme: 'light'}},
	{what: 'dark', use: {colorScheme: 'dark'}},
	{what: 'phone', use: {viewport: {width: 390, height: 844}, hasTouch: true, isMobile: true}},
];
for (const v of views)
	test.describe(`in the ${v.what} view`, () => {
		test.use(v.use);
		test('axe-core finds no violation of WCAG 2.2 AA', async ({savlift, saves, page}) => {
			await savlift.choose(
				saves.file('sample.sav', saves.sample),
				saves.file('\u202Ecut.sav', saves.sample.subarray(0, 100)),
				saves.file('new.sav', saves.native(saves.sample)));
			await savlift.outcome(3);
			await savlift.choosefolder(savesfolder(saves).dir);
			await savlift.outcome(6);
			await expect(page.locator('#results .already')).toHaveCount(1);
			await expect(page.locator('#results .samename')).toHaveCount(2);
			await page.locator('#skipped summary').click();
			await expect(page.locator('#skipped li')).toHaveCount(1);
			await page.evaluate(axe);
			const found = await page.evaluate(() => window.axe.run(document, {
				runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa']},
				resultTypes: ['violations'],
			}).then(r => r.violations.map(x => `${x.id}: ${x.nodes.map(n => n.target.join(' ')).join(', ')}`)));
			expect(found).toEqual([]);
		});
	});
