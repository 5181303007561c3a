#!/usr/bin/env node
// Reads the imports of every module in ui/ and prints which folders import which, then fails if
// any module can reach itself through its imports (an import circle) or if a folder the layout
// keeps apart imports another (upload/ and browse/ never know each other).
//
//   node scripts/ui-imports.mjs          the folder table and the check
//   node scripts/ui-imports.mjs --quiet  the check only
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const quiet = process.argv.includes('--quiet');

// Folders that stand side by side: neither may import the other.
const apart = [['upload', 'browse']];

const sources = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else if (/\.(ts|tsx)$/.test(name) && !name.endsWith('.d.ts')) sources.push(path);
  }
})(root);

const isTest = (path) => /\.test\.tsx?$/.test(path);

// `import … from 'x'`, `export … from 'x'`, `import 'x'` and `import('x')`.
const specifiers =
  /(?:^|[\s;])(?:import|export)\s(?:[^'";]*?\sfrom\s)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/gm;

function resolveImport(from, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    join(base, 'index.ts'),
    join(base, 'index.tsx'),
  ]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const edges = new Map();
for (const file of sources) {
  const text = readFileSync(file, 'utf8');
  const targets = new Set();
  for (const match of text.matchAll(specifiers)) {
    const target = resolveImport(file, match[1] ?? match[2]);
    if (target !== null && /\.(ts|tsx)$/.test(target)) targets.add(target);
  }
  edges.set(file, [...targets]);
}

const folderOf = (file) => {
  const parts = relative(root, file).split(sep);
  return parts.length === 1 ? '.' : parts[0];
};

// Folder table, from the modules the program runs (tests left out: they may reach anything).
const folders = new Map();
for (const [file, targets] of edges) {
  if (isTest(file)) continue;
  const from = folderOf(file);
  if (!folders.has(from)) folders.set(from, new Set());
  for (const target of targets) {
    const to = folderOf(target);
    if (to !== from) folders.get(from).add(to);
  }
}

// Import circles: strongly connected components of more than one module (Tarjan).
const index = new Map();
const low = new Map();
const onStack = new Set();
const stack = [];
const circles = [];
let next = 0;
function connect(file) {
  index.set(file, next);
  low.set(file, next);
  next += 1;
  stack.push(file);
  onStack.add(file);
  for (const target of edges.get(file) ?? []) {
    if (!index.has(target)) {
      connect(target);
      low.set(file, Math.min(low.get(file), low.get(target)));
    } else if (onStack.has(target)) {
      low.set(file, Math.min(low.get(file), index.get(target)));
    }
  }
  if (low.get(file) === index.get(file)) {
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== file);
    const selfImport = (edges.get(file) ?? []).includes(file);
    if (component.length > 1 || selfImport) circles.push(component);
  }
}
for (const file of sources) if (!index.has(file)) connect(file);

// Folder circles among the program's modules.
const folderCircles = [];
for (const [from, tos] of folders) {
  for (const to of tos) {
    if (from < to && folders.get(to)?.has(from)) folderCircles.push([from, to]);
  }
}

if (!quiet) {
  console.log('Folder imports in ui/ (tests left out):');
  for (const from of [...folders.keys()].sort()) {
    const tos = [...folders.get(from)].sort();
    console.log(`  ${from.padEnd(10)} → ${tos.length > 0 ? tos.join(', ') : '(none)'}`);
  }
  console.log(`${sources.length} modules read.`);
}

let failed = false;
for (const component of circles) {
  failed = true;
  console.error(`Import circle of ${component.length} modules:`);
  for (const file of component.sort()) console.error(`  ui/${relative(root, file)}`);
}
for (const [a, b] of folderCircles) {
  failed = true;
  console.error(`Folders import each other: ${a}/ and ${b}/`);
}
for (const [a, b] of apart) {
  for (const [from, to] of [
    [a, b],
    [b, a],
  ]) {
    if (folders.get(from)?.has(to)) {
      failed = true;
      console.error(`${from}/ imports ${to}/, which it must not know`);
    }
  }
}
if (failed) process.exit(1);
if (!quiet) console.log('No import circle.');
