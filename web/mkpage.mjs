// Puts the page together as one file: the markup of page.html with the
// style, the module's loader, the module itself (base64), the zip library
// and the page's script (its parts in pagesources.mjs) inline, the
// licences at its foot, under a Content-Security-Policy that allows exactly that
// style and that script (by their hashes), the module's compilation, and
// no connection at all. The same inputs give the same bytes.
//
// usage: node mkpage.mjs --source DIR --glue LOADER.js --wasm MODULE.wasm
//                        --fflate PACKAGE_DIR --licence LICENSE
//                        --version VERSION --out PAGE.html
import {createHash} from 'node:crypto';
import {existsSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import vm from 'node:vm';
import {markup, scripts, style as stylesource} from './pagesources.mjs';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2)
	args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const need of ['source', 'glue', 'wasm', 'fflate', 'licence', 'version', 'out'])
	if (!args[need]) {
		console.error(`mkpage: --${need} is missing`);
		process.exit(2);
	}

// A browser turns CRLF and a lone CR into LF before it hashes an inline
// script or style: so must the hashes here, however the sources were
// checked out (CRLF from a Windows checkout, say).
const read = name => readFileSync(name, 'utf8').replace(/\r\n?/g, '\n');
// The zip library, fflate, as npm installs it (web/package-lock.json pins
// it): its UMD build, which defines self.fflate.
const zipper = join(args.fflate, 'umd', 'index.js');
if (!existsSync(zipper)) {
	console.error(`mkpage: ${zipper} is missing: run npm ci in web/ first`);
	process.exit(1);
}
const template = read(join(args.source, markup));
const style = read(join(args.source, stylesource));

// The page's own script parts are modules to their tests (names.js is
// imported there), and a classic script in the page: the keyword of an
// `export function` or `export const` that starts a line, a top-level
// declaration, is dropped, and any other import or export is refused,
// since a classic script cannot hold it and what it meant would be lost.
// A line that is all comment is left as it is.
function classic(name) {
	return read(join(args.source, name)).trim().split('\n').map((line, i) => {
		const plain = line.replace(/^export (?=(?:function|const) )/, '');
		if (!/^\s*\/\//.test(plain) && /(?<![\w$])(?:import|export)(?![\w$])/.test(plain)) {
			console.error(`mkpage: ${name}, line ${i + 1}: an import or export the page's one script cannot hold (only "export function" and "export const" at the start of a line are taken): ${line.trim()}`);
			process.exit(1);
		}
		return plain;
	}).join('\n');
}

// The parts in their fixed order inside one strict function: what names.js
// declares is in page.js's scope, under the same rules as in a module, and
// nothing of either lands on window or meets the names of the scripts
// before them.
const script = [
	read(args.glue).trim(),
	`const savliftWasm = "${readFileSync(args.wasm).toString('base64')}";`,
	read(zipper).trim(),
	"(() => {\n'use strict';",
	...scripts.map(classic),
	'})();',
].join('\n');

// Parsed here as the browser will parse it, so that what only a module
// may hold (a top-level await, say) fails the build, not the page.
try {
	new vm.Script(script);
} catch (e) {
	console.error(`mkpage: the page's script does not parse as a classic script: ${e.message}`);
	process.exit(1);
}

// Inline text ends at the first closing tag of its element: neither may
// hold one.
for (const [what, text, tag] of [['style', style, '</style'], ['script', script, '</script']])
	if (text.toLowerCase().includes(tag) || text.includes('<!--')) {
		console.error(`mkpage: the ${what} holds ${tag} or <!--`);
		process.exit(1);
	}

const hash = text => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const csp = [
	"default-src 'none'",
	`script-src ${hash(script)} 'wasm-unsafe-eval'`,
	`style-src ${hash(style)}`,
	'img-src data:',
	"connect-src 'none'",
	"base-uri 'none'",
	"form-action 'none'",
].join('; ');

// Licences are shown as text: nothing in them is markup.
const astext = text => text.trim().replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const fill = {
	CSP: csp, VERSION: args.version, STYLE: style, SCRIPT: script,
	LICENCE: astext(read(args.licence)),
	FFLATELICENCE: astext(read(join(args.fflate, 'LICENSE'))),
	FFLATEVERSION: JSON.parse(readFileSync(join(args.fflate, 'package.json'), 'utf8')).version,
};
const page = template.replace(/\{\{([A-Z]+)\}\}/g, (m, key) => {
	if (!(key in fill)) {
		console.error(`mkpage: no value for ${m}`);
		process.exit(1);
	}
	return fill[key];
});
writeFileSync(args.out, page);
