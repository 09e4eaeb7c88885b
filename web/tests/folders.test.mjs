// Whole folders: dropped or chosen, every file in them converted with its
// path, a sum of the list, and "Download all" for one zip of everything
// converted, its folders kept.
import fs from 'node:fs';
import path from 'node:path';
import {test, expect, converted} from './setup.mjs';
import {other, savesfolder, listed, skippedfiles, foldersummary} from './common.mjs';

async function expectlisted(savlift, page, saves, files, want, summary) {
	const r = await savlift.outcome(want.length);
	expect(r.map(x => [x.name, x.state, x.said])).toEqual(want);
	// Each download keeps the file's own name; the bytes are the native
	// tool's for that very file.
	for (const x of r.filter(x => x.link)) {
		const got = await savlift.download(x.link);
		expect(got.name).toBe(path.basename(x.name));
		const p = x.name.slice(x.name.indexOf('/') + 1);
		expect(Buffer.compare(got.bytes, saves.native(files[p])), `the native tool's bytes for ${x.name}`).toBe(0);
	}
	await expect(page.locator('#summary')).toHaveText(summary);
	return r;
}

// 150 files in one folder: more than Chromium's entries give at once.
function bigfolder(saves) {
	const files = {};
	for (let i = 0; i < 150; i++)
		files[`f${String(i).padStart(3, '0')}.sav`] = i === 120 ? saves.sample.subarray(0, 10) : saves.sample;
	return {dir: saves.folder('Many', files), files};
}

async function expectbig(savlift, page) {
	const r = await savlift.outcome(150);
	const names = r.map(x => x.name);
	expect(names).toEqual(Array.from({length: 150}, (_, i) => `Many/f${String(i).padStart(3, '0')}.sav`));
	expect(r.filter(x => x.state === 'Not converted').map(x => x.name)).toEqual(['Many/f120.sav']);
	await expect(page.locator('#summary')).toHaveText('149 converted, 1 not converted');
}

const ways = [
	{what: 'a dropped folder', take: (savlift, dir) => savlift.drop(dir)},
	{what: 'a folder chosen with the folder chooser', take: (savlift, dir) => savlift.choosefolder(dir)},
];
test.describe('folders', () => {
	for (const w of ways) {
		test(`${w.what} converts every file in it, at any depth, with its path`, async ({savlift, saves, page}) => {
			const {dir, files} = savesfolder(saves);
			await w.take(savlift, dir);
			await expectlisted(savlift, page, saves, files, listed, foldersummary);
			await expect(page.locator('#skipped li')).toHaveText(skippedfiles);
		});

		test(`${w.what} of 150 files converts them all`, async ({savlift, saves, page}) => {
			// Beyond the usual deadline of a case: the outcome's own grows
			// with the number of files.
			test.setTimeout(180_000);
			const {dir} = bigfolder(saves);
			await w.take(savlift, dir);
			await expectbig(savlift, page);
		});
	}

	test('a drop of loose files and a folder takes them all, in the order dropped', async ({savlift, saves, page}) => {
		const {dir, files} = savesfolder(saves);
		const loose = saves.file('loose.sav', saves.sample);
		await savlift.drop(loose, dir);
		await expectlisted(savlift, page, saves, {...files, 'loose.sav': saves.sample},
			[['loose.sav', 'Converted', converted], ...listed], '4 converted, 1 other file skipped');
	});

	test('the folder chooser is one button, which says first that nothing is uploaded and opens the folder input', async ({savlift, page}) => {
		const chooser = page.getByRole('button', {name: 'Choose a folder'});
		await expect(chooser).toBeVisible();
		await expect(chooser).toHaveAccessibleDescription(
			'Your browser may ask whether to "upload" the files of the folder. Nothing is uploaded: the files are only read by this page, and nothing leaves this computer.');
		await expect(page.locator('#foldernote')).toBeVisible();
		// The browser's own "Choose File" shows once, for the files.
		await expect(page.locator('input[type=file]:visible')).toHaveCount(1);
		expect(await page.locator('#folder').evaluate(input => input.webkitdirectory)).toBe(true);
		const choosing = page.waitForEvent('filechooser');
		await chooser.click();
		const dialog = await choosing;
		expect(await dialog.element().evaluate(input => input.id)).toBe('folder');
	});
});

test.describe('folders on a phone', () => {
	test.use({viewport: {width: 390, height: 844}, hasTouch: true, isMobile: true});
	test('no folder chooser where no fine pointer is', async ({savlift, page}) => {
		await expect(page.locator('#pickfolder')).toBeHidden();
		await expect(page.locator('#foldernote')).toBeHidden();
	});
});

test.describe('the results of several choices', () => {
	test('a path chosen again replaces its earlier result, which moves to the top', async ({savlift, saves, page}) => {
		const first = savesfolder(saves);
		await savlift.choosefolder(first.dir);
		await savlift.outcome(listed.length);
		// The same folder again, one save changed and the other file
		// now a save.
		const files = {...first.files, 'slot2/slot.sav': saves.sample, 'notes.sav': other(saves.sample)};
		const again = saves.folder('Saves', {'slot2/slot.sav': files['slot2/slot.sav'], 'notes.sav': files['notes.sav']});
		await savlift.choosefolder(again);
		await expect(page.locator('#results .replaces')).toHaveCount(1);
		// The newest choice first; the skipped notes.sav is a save now.
		const r = await expectlisted(savlift, page, saves, files, [
			['Saves/notes.sav', 'Converted', converted],
			['Saves/slot2/slot.sav', 'Converted', converted],
			listed[0], listed[1]], '4 converted');
		const replaces = 'Replaces the earlier result for this path.';
		await expect(page.locator('#results .replaces')).toHaveText([replaces]);
		for (const [i, li] of (await savlift.results.all()).entries())
			await expect(li.locator('.replaces')).toHaveCount(i === 1 ? 1 : 0);
		await expect(page.locator('#skipped')).toBeHidden();
		// The zip in the order the files were given.
		const zip = await savlift.downloadall(saves.dir);
		expect(zip.names).toEqual(['Saves/old/2025/a/deep.sav', 'Saves/slot1/slot.sav', 'Saves/notes.sav', 'Saves/slot2/slot.sav']);
		for (const x of r)
			expect(Buffer.compare(zip.files[x.name], saves.native(files[x.name.slice('Saves/'.length)])), x.name).toBe(0);
	});

	test('two files of one path in one choice are both kept, the second under 2/', async ({savlift, saves, page}) => {
		const a = saves.sample;
		const b = other(saves.sample);
		const c = saves.sample;
		await savlift.choose(saves.file('slot.sav', a), saves.file('slot.sav', b), saves.file('slot.sav', c));
		const r = await savlift.outcome(3);
		expect(r.map(x => [x.name, x.download])).toEqual([
			['slot.sav', 'slot.sav'], ['2/slot.sav', 'slot.sav'], ['3/slot.sav', 'slot.sav']]);
		await expect(page.locator('#results .replaces')).toHaveCount(0);
		const zip = await savlift.downloadall(saves.dir);
		expect(zip.names).toEqual(['slot.sav', '2/slot.sav', '3/slot.sav']);
		expect(Buffer.compare(zip.files['slot.sav'], saves.native(a))).toBe(0);
		expect(Buffer.compare(zip.files[path.join('2', 'slot.sav')], saves.native(b))).toBe(0);
		expect(Buffer.compare(zip.files[path.join('3', 'slot.sav')], saves.native(c))).toBe(0);
	});
});

test.describe('"Download all"', () => {
	test('gives converted-4.873.zip: each converted file under its path, as the native tool writes it', async ({savlift, saves, page}) => {
		const {dir, files} = savesfolder(saves);
		await savlift.drop(dir);
		const r = await savlift.outcome(listed.length);
		const zip = await savlift.downloadall(saves.dir);
		expect(zip.name).toBe('converted-4.873.zip');
		const want = r.filter(x => x.state === 'Converted').map(x => x.name);
		// In the order given, folders and all; the file that did not
		// convert is not in it.
		expect(zip.names).toEqual(want);
		expect(Object.keys(zip.files).sort()).toEqual([...want].sort());
		for (const name of want)
			expect(Buffer.compare(zip.files[name], saves.native(files[name.slice('Saves/'.length)])), name).toBe(0);
		// The two saves named slot.sav stay apart, each its own.
		expect(Buffer.compare(zip.files['Saves/slot1/slot.sav'], zip.files['Saves/slot2/slot.sav'])).not.toBe(0);
	});

	test('shows only once more than one file converted, and goes with "Clear results"', async ({savlift, saves, page}) => {
		const all = page.getByRole('button', {name: 'Download all'});
		await expect(all).toBeHidden();
		await expect(page.locator('#summary')).toBeHidden();
		await savlift.choose(saves.file('a.sav', saves.sample), saves.file('bad.sav', Buffer.alloc(3)));
		await savlift.outcome(2);
		await expect(page.locator('#summary')).toHaveText('1 converted, 1 not converted');
		await expect(all).toBeHidden();
		await savlift.choose(saves.file('b.sav', saves.sample));
		await savlift.outcome(3);
		await expect(page.locator('#summary')).toHaveText('2 converted, 1 not converted');
		await expect(all).toBeVisible();
		const zip = await savlift.downloadall(saves.dir);
		expect(zip.names).toEqual(['a.sav', 'b.sav']);
		await page.getByRole('button', {name: 'Clear results'}).click();
		await expect(all).toBeHidden();
		await expect(page.locator('#summary')).toBeHidden();
	});

	test('names a file with a reordering control with _ in its place', async ({savlift, saves, page}) => {
		const dir = saves.folder('F\u202Egnp', {'\u202Evas.exe': saves.sample, 'b.sav': saves.sample});
		await savlift.choosefolder(dir);
		const r = await savlift.outcome(2);
		expect(r.map(x => x.name)).toEqual(['F⟨U+202E⟩gnp/b.sav', 'F⟨U+202E⟩gnp/⟨U+202E⟩vas.exe']);
		const zip = await savlift.downloadall(saves.dir);
		expect(zip.names).toEqual(['F_gnp/b.sav', 'F_gnp/_vas.exe']);
	});
});
