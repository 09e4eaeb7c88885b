// The page's main cases (cases.mjs) in WebKitGTK's MiniBrowser, driven by
// selenium-webdriver through WebKitWebDriver; it needs a display (run it
// under xvfb-run). SAVLIFT_WEBKITDRIVER names another WebKitWebDriver.
//
// No folder pick here: WebKitWebDriver sets a file input's files itself,
// as files (a folder given to it arrives as one empty file named after
// the folder), and under automation MiniBrowser opens no dialog that a
// folder could be picked in. The folder's files are set on the folder
// chooser's hidden input instead.
//
// MiniBrowser's window stays at least 447 px wide: a narrow page is
// opened in a frame that wide.
import {WebDriver, By, Capabilities} from 'selenium-webdriver';
import remote from 'selenium-webdriver/remote/index.js';
import http from 'selenium-webdriver/http/index.js';
import fs from 'node:fs';
import path from 'node:path';
import {cases, until, within} from './cases.mjs';

const executable = process.env.SAVLIFT_WEBKITDRIVER ?? '/usr/bin/WebKitWebDriver';

// The processes that this one started, and those that they started, each
// as its pid and its start time (which tells it from a later process
// given the same pid).
function descendants(top) {
	const parent = new Map();
	const started = new Map();
	for (const pid of fs.readdirSync('/proc').filter(p => /^[0-9]+$/.test(p))) {
		const stat = identity(Number(pid));
		if (stat) {
			parent.set(Number(pid), stat.ppid);
			started.set(Number(pid), stat.start);
		}
	}
	const mine = [];
	for (const [pid] of parent) {
		for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p))
			if (p === top) {
				mine.push({pid, start: started.get(pid)});
				break;
			}
	}
	return mine;
}

// A process's parent and start time, or null once it has ended.
function identity(pid) {
	try {
		// pid (name) state ppid … starttime (the 22nd field); the name may
		// hold spaces and ")".
		const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
		const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
		return {ppid: Number(fields[1]), start: fields[19]};
	} catch {
		return null;
	}
}

class webkit {
	name = 'WebKitGTK';
	// A file rewritten since it was chosen is refused.
	rewritten = 'NotFoundError';

	async start(downloads) {
		this.downloads = downloads;
		// MiniBrowser keeps its state under a home of its own, and saves
		// downloads where that home's user folders say.
		const home = fs.mkdtempSync(path.join(path.dirname(downloads), 'webkit-home-'));
		const config = path.join(home, 'config');
		fs.mkdirSync(config);
		fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR=${JSON.stringify(downloads)}\n`);
		const env = {...process.env, HOME: home, XDG_CONFIG_HOME: config,
			XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data')};
		const service = new remote.DriverService.Builder(executable).setLoopback(true).setEnvironment(env).build();
		const executor = new http.Executor(service.start(120_000).then(url => new http.HttpClient(url)));
		this.driver = await WebDriver.createSession(executor, new Capabilities(), () => service.kill());
		await this.driver.manage().setTimeouts({script: 120_000, pageLoad: 120_000});
	}

	// A web process busy in a page that never yields outlives its browser:
	// whatever the browser started and left is ended too.
	async stop() {
		const driver = this.driver;
		this.driver = null;
		if (!driver)
			return;
		const started = descendants(process.pid);
		await within('MiniBrowser to close', driver.quit()).catch(() => {});
		for (const {pid, start} of started) {
			try {
				if (identity(pid)?.start === start)
					process.kill(pid, 'SIGKILL');
			} catch {
				// Ended meanwhile.
			}
		}
	}

	async goto(url) {
		await this.driver.switchTo().defaultContent();
		await this.driver.get(url);
	}

	// The page in a frame that wide; what follows runs in that frame. The
	// holding page's load waits for the frame's.
	async narrow(url, width, wrap) {
		await this.goto(wrap(url, width));
		await this.driver.switchTo().frame(await this.driver.findElement(By.css('iframe')));
	}

	run(fn, ...args) {
		return this.driver.executeScript(fn, ...args);
	}

	async choose(selector, paths) {
		await (await this.driver.findElement(By.css(selector))).sendKeys(paths.join('\n'));
	}

	// MiniBrowser writes a download in place as it goes: it is saved once
	// the one file in the folder is as long as the Blob behind it.
	async download(selector) {
		const made = await this.run(() => window.savliftTest.made.length);
		await (await this.driver.findElement(By.css(selector))).click();
		// The link's own Blob, or for a button the one its click made.
		const {size} = await until('the Blob behind the download', () => this.run((selector, made) => {
			const t = window.savliftTest;
			const href = document.querySelector(selector).getAttribute('href');
			const blob = t.blobs[href?.startsWith('blob:') ? href : t.made[made]];
			return blob ? {size: blob.size} : null;
		}, selector, made));
		const name = await until(`a saved file of ${size} bytes`, () => {
			const names = fs.readdirSync(this.downloads);
			return names.length === 1 && fs.statSync(path.join(this.downloads, names[0])).size === size && names[0];
		});
		const file = path.join(this.downloads, name);
		const bytes = fs.readFileSync(file);
		fs.unlinkSync(file);
		return {name, bytes};
	}
}

cases(new webkit());
