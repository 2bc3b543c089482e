// The front end's screens (ui/src/screens) and side panels (ui/src/workspace) never import each
// other: what both need lives below them, and the app (ui/src/app) puts them together. A failure
// names each import that crosses.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot, tempDir } from '../lib/env.mjs';

const ts = createRequire(path.join(repoRoot, 'ui/package.json'))('typescript');
const SEPARATE = ['screens', 'workspace'];

// The imports from one of SEPARATE into another, as "FILE:LINE imports 'SPECIFIER'", for the
// sources under `uiDir`/src. Every form counts: imports of values or types only, re-exports,
// imports for effect and import(), relative or from the root of the page ("/src/...").
function crossImports(uiDir) {
  const src = path.join(uiDir, 'src');
  const folderOf = (file) => {
    const top = path.relative(src, file).split(path.sep)[0];
    return SEPARATE.includes(top) ? top : null;
  };
  const found = [];
  const visit = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) visit(file);
      else if (/\.(ts|tsx|mts|js|jsx|mjs)$/.test(entry.name)) check(file);
    }
  };
  const check = (file) => {
    const from = folderOf(file);
    if (!from) return;
    const source = readFileSync(file, 'utf8');
    for (const { fileName: spec, pos } of ts.preProcessFile(source, true, true).importedFiles) {
      let target;
      if (spec.startsWith('.')) target = path.resolve(path.dirname(file), spec);
      else if (spec.startsWith('/')) target = path.join(uiDir, spec);
      else continue;  // a package
      const to = folderOf(target);
      if (to && to !== from) {
        const line = source.slice(0, pos).split('\n').length;
        found.push(`${path.relative(src, file)}:${line} imports '${spec}'`);
      }
    }
  };
  visit(src);
  return found.sort();
}

test('screens and side panels do not import each other', () => {
  assert.deepEqual(crossImports(path.join(repoRoot, 'ui')), [], 'imports between ui/src/screens and ui/src/workspace');
});

test('the check finds every form of import between the two folders', () => {
  const ui = tempDir('zandrel-ui-folders-');
  const files = {
    'screens/Crossing.tsx': [
      "import { Explorer } from '../workspace/Explorer';",
      "import type { Row } from '../workspace/Changes';",
      'import {',
      '  ResizeEdge,',
      "} from '../workspace/ResizeEdge';",
      "import '../workspace/panel.css';",
      "export { topLanguages } from './../workspace/Explorer';",
      "const later = () => import('../workspace/Changes');",
      "import { Rooted } from '/src/workspace/Explorer';",
    ],
    'screens/deeper/Nested.tsx': ["import * as panels from '../../workspace';"],
    'workspace/Back.ts': ["export * from '../screens/common';", "import type { SessionUser } from '../screens';"],
    // Allowed: the shared folders, the own folder, packages, look-alike names, and mentions that import nothing.
    'screens/Fine.tsx': [
      "import { text } from '../common/text';",
      "import { Mark } from './common';",
      "import { useRef } from 'react';",
      "import { x } from '../workspaces/x';",
      "// import { Explorer } from '../workspace/Explorer';",
      "const where = '../workspace/Explorer';",
    ],
    'workspace/Fine.ts': ["import { drawnWidth } from './ResizeEdge';", "import type { FileChange } from '../ipc/types';"],
    'app/Root.tsx': ["import { Home } from '../screens/Home';", "import { Explorer } from '../workspace/Explorer';"],
  };
  for (const [name, lines] of Object.entries(files)) {
    const file = path.join(ui, 'src', name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, lines.join('\n') + '\n');
  }
  assert.deepEqual(crossImports(ui), [
    "screens/Crossing.tsx:1 imports '../workspace/Explorer'",
    "screens/Crossing.tsx:2 imports '../workspace/Changes'",
    "screens/Crossing.tsx:5 imports '../workspace/ResizeEdge'",
    "screens/Crossing.tsx:6 imports '../workspace/panel.css'",
    "screens/Crossing.tsx:7 imports './../workspace/Explorer'",
    "screens/Crossing.tsx:8 imports '../workspace/Changes'",
    "screens/Crossing.tsx:9 imports '/src/workspace/Explorer'",
    "screens/deeper/Nested.tsx:1 imports '../../workspace'",
    "workspace/Back.ts:1 imports '../screens/common'",
    "workspace/Back.ts:2 imports '../screens'",
  ]);
});
