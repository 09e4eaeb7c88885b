// The page, driven as a person would use it: files chosen with its file
// chooser (or dropped), what it shows, what it offers to download. The
// bytes offered are compared with what the native tool writes for the
// same file; the reports are the tool's own words.
import fs from 'node:fs';
import {test, expect, converted, report, layout, version} from './setup.mjs';

// Expected on every download: the input's name, the type that keeps
// browsers from adding .txt, and a layout 4.873 file.
async function expectsave(savlift, link, name, want) {
	const got = await savlift.download(link);
	expect(got.name).toBe(name);
	expect(got.type).toBe('application/octet-stream');
	expect(got.bytes.length).toBe(91154);
	expect([...got.bytes.subarray(0, 8)]).toEqual(layout.version4873);
	expect(Buffer.compare(got.bytes, want), 'the bytes the native tool writes').toBe(0);
}

function withbyte(bytes, at, value) {
	const b = Buffer.from(bytes);
	b[at] = value;
	return b;
}

test.describe('converting', () => {
	test('a save with no zero pick gives what the native tool writes', async ({savlift, saves}) => {
		await savlift.choose(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		expect(r.name).toBe('sample.sav');
		expect(r.said).toBe(converted);
		expect(r.download).toBe('sample.sav');
		await expectsave(savlift, r.link, 'sample.sav', saves.native(saves.sample));
	});

	const failures = [
		{what: 'an already converted file', name: 'new.sav',
			make: s => Buffer.concat([Buffer.from(layout.version4873), s.subarray(8)]),
			message: 'Can only convert from version 4.83'},
		{what: 'a file cut inside its third group', name: 'cut.sav',
			make: s => s.subarray(0, layout.groups + 2 * 2744 + 100),
			message: 'efread: read 0 items (expected 1) of size 2744'},
		{what: 'an empty file', name: 'empty.sav',
			make: () => Buffer.alloc(0),
			message: 'efread: read 0 items (expected 1) of size 8'},
		{what: 'a file one byte too long', name: 'long.sav',
			make: s => Buffer.concat([s, Buffer.from([0x00])]),
			message: `Input remaining after ${layout.size} bytes`},
	];
	for (const c of failures)
		test(`${c.what} gets its report and nothing to download`, async ({savlift, saves}) => {
			await savlift.choose(saves.file(c.name, c.make(saves.sample)));
			const [r] = await savlift.outcome(1);
			expect(r.name).toBe(c.name);
			expect(r.said).toBe(report(c.message));
			expect(r.links, 'download links').toBe(0);
		});

	test('a 200 MB file is reported at once, from its first 90,057 bytes', async ({savlift, saves, page}) => {
		const big = saves.file('huge.sav', saves.sample);
		fs.truncateSync(big, 200 * 1024 * 1024);
		await savlift.choose(big);
		const [r] = await savlift.outcome(1);
		expect(r.said).toBe(report(`Input remaining after ${layout.size} bytes`));
		expect(r.links, 'download links').toBe(0);
		expect(r.ms, 'milliseconds from the choice to the report').toBeLessThan(2000);
		expect(await page.evaluate(() => window.savliftTest.reads)).toEqual([90057]);
	});

	test('three files at once, one bad: two downloads and a report, in order', async ({savlift, saves, page, origin}, info) => {
		const other = withbyte(saves.sample, 100, saves.sample[100] ^ 0xFF);
		await savlift.choose(
			saves.file('first.sav', saves.sample),
			saves.file('second.sav', saves.sample.subarray(0, 60000)),
			saves.file('third.sav', other));
		const r = await savlift.outcome(3);
		expect(r.map(x => x.name)).toEqual(['first.sav', 'second.sav', 'third.sav']);
		expect(r.map(x => x.said)).toEqual([
			converted, report('efread: read 0 items (expected 1) of size 112'), converted]);
		expect(r.map(x => x.links)).toEqual([1, 0, 1]);
		expect(r.map(x => x.download)).toEqual(['first.sav', null, 'third.sav']);
		await expectsave(savlift, r[0].link, 'first.sav', saves.native(saves.sample));
		await expectsave(savlift, r[2].link, 'third.sav', saves.native(other));

		await page.setViewportSize({width: 800, height: 600});
		const shot = info.outputPath('savlift-page.png');
		await page.screenshot({path: shot, fullPage: true});
		if (process.env.SAVLIFT_SCREENSHOT && origin === 'file')
			fs.copyFileSync(shot, process.env.SAVLIFT_SCREENSHOT);
	});

	test('dropped files are converted in the order dropped', async ({savlift, saves, page}) => {
		const files = [['b.sav', saves.sample], ['a.sav', saves.sample.subarray(0, 7)]];
		const dropped = await page.evaluateHandle(list => {
			const dt = new DataTransfer();
			for (const [name, bytes] of list)
				dt.items.add(new File([new Uint8Array(bytes)], name));
			return dt;
		}, files.map(([name, bytes]) => [name, [...bytes]]));
		await page.dispatchEvent('body', 'drop', {dataTransfer: dropped});
		const r = await savlift.outcome(2);
		expect(r.map(x => [x.name, x.said, x.links, x.download])).toEqual([
			['b.sav', converted, 1, 'b.sav'],
			['a.sav', report('efread: read 0 items (expected 1) of size 8'), 0, null]]);
		await expectsave(savlift, r[0].link, 'b.sav', saves.native(saves.sample));
	});

	const names = [
		{what: 'a typographic apostrophe', name: 'Player’s.sav'},
		{what: 'Cyrillic', name: 'Дмитрий.sav'},
		{what: 'spaces and a percent sign', name: 'my save 100%.sav'},
	];
	for (const c of names)
		test(`a name with ${c.what} is kept by its download`, async ({savlift, saves}) => {
			await savlift.choose(saves.file(c.name, saves.sample));
			const [r] = await savlift.outcome(1);
			expect(r.name).toBe(c.name);
			expect(r.said).toBe(converted);
			expect(r.download).toBe(c.name);
			await expectsave(savlift, r.link, c.name, saves.native(saves.sample));
		});
});

test.describe('the page', () => {
	test('asks for nothing but itself, before or after it has loaded', async ({savlift, saves, origin, page}) => {
		await page.waitForLoadState('networkidle');
		await savlift.choose(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		await savlift.download(r.link);
		// Anything late, from a timer say, has its chance to show up.
		await page.waitForTimeout(1000);
		expect(savlift.requests).toEqual([savlift.url]);
		expect(savlift.serverlog()).toEqual(origin === 'http' ? ['GET /savlift.html'] : []);
	});

	test('can be used by keyboard alone', async ({savlift, saves, page}) => {
		await page.keyboard.press('Tab');
		expect(await page.evaluate(() => document.activeElement.id)).toBe('files');
		const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
		expect(chooser.isMultiple()).toBe(true);
		await chooser.setFiles(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		await page.keyboard.press('Tab');
		await expect(r.link).toBeFocused();
		const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
		expect(file.suggestedFilename()).toBe('sample.sav');
	});

	test('says what it is, what it does with files, and its version', async ({savlift, page}) => {
		const chooser = page.getByLabel('Choose save files of layout 4.83');
		await expect(chooser).toBeVisible();
		await expect(chooser).toHaveAttribute('type', 'file');
		await expect(chooser).toHaveAttribute('multiple', '');
		await expect(page.locator('#results')).toHaveAttribute('aria-live', 'polite');
		await expect(page.locator('.privacy')).toHaveText(
			'Your files are converted on this computer, inside this page: nothing is sent anywhere, and the original files are not changed.');
		await expect(page.locator('h1')).toHaveText(`savlift ${version}`);
		await expect(page).toHaveTitle(new RegExp(`^savlift ${version.replace(/\./g, '\\.')}:`));
		await expect(page.locator('meta[name=viewport]')).toHaveAttribute('content', /width=device-width/);

		const csp = await page.locator('meta[http-equiv=Content-Security-Policy]').getAttribute('content');
		const rules = Object.fromEntries(csp.split(';').map(r => r.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
		expect(rules['default-src']).toEqual(["'none'"]);
		expect(rules['connect-src']).toEqual(["'none'"]);
		expect(rules['script-src']).toEqual([expect.stringMatching(/^'sha256-/), "'wasm-unsafe-eval'"]);
		expect(rules['style-src']).toEqual([expect.stringMatching(/^'sha256-/)]);
		expect(rules['img-src']).toEqual(['data:']);
	});
});
