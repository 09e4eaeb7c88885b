// How mkpage.mjs joins the page's script parts into one classic script:
// in their order, inside one strict function, with the keyword of each
// top-level `export function` and `export const` dropped, and every other
// import or export refused. Run on small stand-ins for the module, its
// loader and the zip library, so that the script is known to the byte.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const mkpage = fileURLToPath(new URL('../../mkpage.mjs', import.meta.url));

// mkpage on a folder of its own: the two script parts as given, the rest
// the smallest that it takes. Gives its status, its error stream and the
// page, if one was written.
function build({names, page}) {
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'savlift-mkpage-'));
	try {
		const put = (name, text) => {
			fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
			fs.writeFileSync(path.join(dir, name), text);
		};
		put('page.html', '<meta content="{{CSP}}"><style>{{STYLE}}</style><script>{{SCRIPT}}</script>\n');
		put('page.css', 'p {}\n');
		put('names.js', names);
		put('page.js', page);
		put('glue.js', '// loader\n');
		put('module.wasm', Buffer.from([0, 1, 2, 3]));
		put('fflate/umd/index.js', '// zip\n');
		put('fflate/LICENSE', 'zip licence\n');
		put('fflate/package.json', '{"version": "0.0.0"}\n');
		put('LICENSE', 'licence\n');
		const out = path.join(dir, 'out.html');
		const run = spawnSync(process.execPath, [mkpage, '--source', dir, '--glue', path.join(dir, 'glue.js'),
			'--wasm', path.join(dir, 'module.wasm'), '--fflate', path.join(dir, 'fflate'),
			'--licence', path.join(dir, 'LICENSE'), '--version', '0', '--out', out], {encoding: 'utf8'});
		return {status: run.status, stderr: run.stderr, page: fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null};
	} finally {
		fs.rmSync(dir, {recursive: true, force: true});
	}
}

const page = "(() => {\n\t'use strict';\n\tshown.push(twice(half), typeof bidi);\n})();\n";

// The page of a names.js that mkpage takes: nothing said, status 0.
function taken(names) {
	const got = build({names, page});
	assert.equal(got.stderr, '');
	assert.equal(got.status, 0);
	return got.page;
}

test('the parts are joined in order in one strict function, each export keyword dropped', () => {
	const names = [
		'// Each export of these goes.',
		'const bidi = 1;',
		'export const half = 21;',
		'export function twice(n) {',
		'\treturn 2 * n;',
		'}',
		'',
	].join('\n');
	const html = taken(names);
	const script = [
		'// loader',
		'const savliftWasm = "AAECAw==";',
		'// zip',
		'(() => {',
		"'use strict';",
		'// Each export of these goes.',
		'const bidi = 1;',
		'const half = 21;',
		'function twice(n) {',
		'\treturn 2 * n;',
		'}',
		'(() => {',
		"\t'use strict';",
		'\tshown.push(twice(half), typeof bidi);',
		'})();',
		'})();',
	].join('\n');
	assert.equal(html.slice(html.indexOf('<script>') + 8, html.indexOf('</script>')), script);
	const hash = createHash('sha256').update(script).digest('base64');
	assert.ok(html.includes(`script-src 'sha256-${hash}' 'wasm-unsafe-eval'`), 'the hash of the joined script');
	// Run as a classic script: page.js sees names.js's names, and none of
	// them lands on the global object.
	const global = {shown: []};
	vm.runInNewContext(script, global);
	assert.deepEqual(global.shown, [42, 'number']);
	for (const name of ['bidi', 'half', 'twice'])
		assert.equal(vm.runInNewContext(`typeof ${name}`, global), 'undefined', name);
});

test('words that are no import or export, and comments, pass', () => {
	const names = [
		'// An import or export named in a comment is no statement.',
		'\t// export default, import x',
		'const exports = 1, imported = 2, $import = 3, export_ = 4, reexport = 5;',
		'export const half = exports + imported + $import + export_ + reexport + 6;',
		'export function twice(n) { return 2 * n; }',
		'',
	].join('\n');
	const html = taken(names);
	assert.ok(!html.includes('export const') && !html.includes('export function'));
});

test('a part that only a module could hold is refused, and no page written', () => {
	const got = build({names: 'export const half = 21;\nawait half;\n', page});
	assert.ok(got.stderr.startsWith("mkpage: the page's script does not parse as a classic script: "), got.stderr);
	assert.equal(got.status, 1);
	assert.equal(got.page, null);
});

test('any other import or export is refused, and no page written', () => {
	const refused = [
		"import {x} from './x.js';",
		"import './x.js';",
		"\tconst x = await import('./x.js');",
		'const here = import.meta.url;',
		'export default function f() {}',
		'export {twice};',
		'export {twice as double};',
		"export * from './x.js';",
		'export let a = 1;',
		'export var a = 1;',
		'export class A {}',
		'export async function f() {}',
		'export function* f() {}',
		'export  const a = 1;',
		'\texport const a = 1;',
		'{ export const a = 1; }',
		'const a = 1; export {a};',
	];
	// Each on the third line of one part, the other part as it may be.
	const names = 'const bidi = 1;\nexport const half = 21;\nexport function twice(n) { return 2 * n; }\n';
	const head = {'names.js': 'const bidi = 1;\nexport const half = 21;\n', 'page.js': '// The page.\n\n'};
	for (const line of refused) {
		for (const part of ['names.js', 'page.js']) {
			const got = build(part === 'names.js' ? {names: `${head[part]}${line}\n`, page} :
				{names, page: `${head[part]}${line}\n${page}`});
			assert.equal(got.stderr,
				`mkpage: ${part}, line 3: an import or export the page's one script cannot hold (only "export function" and "export const" at the start of a line are taken): ${line.trim()}\n`,
				`${part}: ${line}`);
			assert.equal(got.status, 1, `${part}: ${line}`);
			assert.equal(got.page, null, `${part}: ${line}`);
		}
	}
});
