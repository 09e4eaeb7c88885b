// The page's main cases (cases.mjs) in Debian's Firefox ESR, headless,
// driven over WebDriver BiDi by puppeteer-core (Playwright drives only its
// own builds of Firefox). SAVLIFT_FIREFOX names another Firefox.
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import path from 'node:path';
import {cases, within} from './cases.mjs';

const executablePath = process.env.SAVLIFT_FIREFOX ?? '/usr/bin/firefox-esr';

// Run in Firefox's own side, once: a stand-in for the system's dialog that
// a folder chooser opens. It picks the folder that savliftFolder names, as
// a person would in the dialog, once; all else is Firefox's own: reading
// the folder, the files' paths in it, and asking before it hands them over.
function standin() {
	const picker = () => ({
		QueryInterface: ChromeUtils.generateQI(['nsIFilePicker']),
		init(parent, title, mode) {
			this.mode = mode;
		},
		appendFilter() {},
		appendFilters() {},
		defaultString: '',
		defaultExtension: '',
		filterIndex: 0,
		displayDirectory: null,
		displaySpecialDirectory: '',
		okButtonLabel: '',
		addToRecentDocs: false,
		folder: null,
		get file() {
			return this.folder;
		},
		get fileURL() {
			return this.folder && Services.io.newFileURI(this.folder);
		},
		get files() {
			return [this.folder][Symbol.iterator]();
		},
		get domFileOrDirectory() {
			return null;
		},
		get domFileOrDirectoryEnumerator() {
			return [][Symbol.iterator]();
		},
		open(shown) {
			const name = globalThis.savliftFolder;
			globalThis.savliftFolder = null;
			let answer = Ci.nsIFilePicker.returnCancel;
			if (name && this.mode === Ci.nsIFilePicker.modeGetFolder) {
				this.folder = Cc['@mozilla.org/file/local;1'].createInstance(Ci.nsIFile);
				this.folder.initWithPath(name);
				answer = Ci.nsIFilePicker.returnOK;
			}
			Services.tm.dispatchToMainThread(() => shown.done(answer));
		},
	});
	Components.manager.QueryInterface(Ci.nsIComponentRegistrar).registerFactory(
		Services.uuid.generateUUID(), 'savlift test folder picker', '@mozilla.org/filepicker;1', {
			createInstance: iid => picker().QueryInterface(iid),
			QueryInterface: ChromeUtils.generateQI(['nsIFactory']),
		});
}

// Sets the folder that the stand-in picks, and watches for the question
// that Firefox asks before it hands a folder over.
function tobepicked(dir) {
	globalThis.savliftFolder = dir;
	globalThis.savliftAsked = new Promise(seen => {
		const watch = dialog => {
			Services.obs.removeObserver(watch, 'common-dialog-loaded');
			seen(dialog);
		};
		Services.obs.addObserver(watch, 'common-dialog-loaded');
	});
}

// Answers that question as a person does, once its button takes clicks;
// gives what it asked.
async function answer() {
	const dialog = await globalThis.savliftAsked;
	const box = dialog.document.getElementById('commonDialog');
	const accept = box.getButton('accept');
	while (accept.disabled)
		await new Promise(next => dialog.setTimeout(next, 20));
	const asked = dialog.Dialog.args.text;
	box.acceptDialog();
	return asked;
}

// Watches for the end of the next download; it is then taken off
// Firefox's list, so that each is seen once.
async function tobesaved() {
	const {Downloads} = ChromeUtils.importESModule('resource://gre/modules/Downloads.sys.mjs');
	const list = await Downloads.getList(Downloads.ALL);
	let view;
	globalThis.savliftSaved = new Promise(done => {
		view = {
			onDownloadChanged(d) {
				if (!d.stopped)
					return;
				list.removeView(view);
				list.remove(d);
				done(JSON.stringify({path: d.target.path, error: d.error ? String(d.error.message) : null}));
			},
		};
	});
	await list.addView(view);
}

class firefox {
	name = 'Firefox ESR';
	// A file rewritten since it was chosen is read as it is now.
	rewritten = null;

	async start(downloads) {
		this.browser = await puppeteer.launch({
			browser: 'firefox',
			protocol: 'webDriverBiDi',
			executablePath,
			headless: true,
			timeout: 120_000,
			// For the stand-in dialog, the question and the downloads:
			// script in Firefox's own side.
			args: ['-remote-allow-system-access'],
			extraPrefsFirefox: {
				// Headless, Firefox has no pointer at all, and the page
				// rightly offers neither dropping nor its folder chooser;
				// this is a desktop's mouse (fine, and hovers).
				'ui.primaryPointerCapabilities': 6,
				'ui.allPointerCapabilities': 6,
				'browser.download.dir': downloads,
				'browser.download.folderList': 2,
				'browser.download.useDownloadDir': true,
				'browser.download.always_ask_before_handling_new_types': false,
				// The question before a folder is handed over takes its
				// answer at once (a person waits a second for it).
				'security.dialog_enable_delay': 0,
			},
		});
		const tree = await this.browser.connection.send('browsingContext.getTree', {'moz:scope': 'chrome'});
		this.chrome = tree.result.contexts[0].context;
		await this.privileged(standin);
	}

	async stop() {
		const browser = this.browser;
		this.browser = this.page = null;
		if (browser)
			await within('Firefox to close', browser.close()).catch(() => browser.process()?.kill('SIGKILL'));
	}

	// Runs fn in Firefox's own side, with strings for arguments; gives
	// what it gives.
	async privileged(fn, ...args) {
		const {result} = await this.browser.connection.send('script.callFunction', {
			functionDeclaration: String(fn),
			target: {context: this.chrome},
			awaitPromise: true,
			arguments: args.map(value => ({type: 'string', value})),
		});
		if (result.type !== 'success')
			throw new Error(`in Firefox's own side: ${result.exceptionDetails.text}`);
		return result.result.value;
	}

	// Each page in a tab of its own.
	async tab() {
		await this.page?.close();
		this.page = await this.browser.newPage();
		this.page.setDefaultTimeout(120_000);
		this.page.setDefaultNavigationTimeout(120_000);
	}

	async goto(url) {
		await this.tab();
		await this.page.goto(url);
	}

	async narrow(url, width) {
		await this.tab();
		await this.page.setViewport({width, height: 844});
		await this.page.goto(url);
	}

	run(fn, ...args) {
		return this.page.evaluate(fn, ...args);
	}

	async choose(selector, paths) {
		await (await this.page.$(selector)).uploadFile(...paths);
	}

	async pickfolder(dir) {
		await this.privileged(tobepicked, dir);
		// The page's one button, which opens its hidden folder input.
		await this.page.click('#pickfolder');
		// The page says beforehand that the browser may ask this.
		const asked = await this.privileged(answer);
		if (!/upload/i.test(asked) || !asked.includes(path.basename(dir)))
			throw new Error(`Firefox asked, before it handed the folder over: ${asked}`);
	}

	async download(selector) {
		await this.privileged(tobesaved);
		await this.page.click(selector);
		const saved = JSON.parse(await this.privileged(() => globalThis.savliftSaved));
		if (saved.error !== null)
			throw new Error(`the download failed: ${saved.error}`);
		const bytes = fs.readFileSync(saved.path);
		fs.unlinkSync(saved.path);
		return {name: path.basename(saved.path), bytes};
	}
}

cases(new firefox());
