// Applies our patches of installed npm packages, once each: a patch that is
// already in place is left alone, so this runs after every install and
// before every build.
//
// A patch is named after the package and the version it was made against,
// "<package>@<version>.patch", with paths from the web folder
// ("a/node_modules/<package>/..."). Another installed version stops the
// build until the patch is made again for it: a patch that silently no
// longer applies would change what we ship.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const PATCHES = dirname(fileURLToPath(import.meta.url));
const WEB = dirname(PATCHES);
const NAME = /^(.+)@(\d+\.\d+\.\d+)\.patch$/;

function patchTool(file, ...options) {
  return spawnSync('patch', ['-p1', '-F0', '-s', '-f', '-d', WEB, '-i', file, ...options], { encoding: 'utf8' });
}

function installedVersion(name) {
  const manifest = join(WEB, 'node_modules', name, 'package.json');
  return existsSync(manifest) ? JSON.parse(readFileSync(manifest, 'utf8')).version : null;
}

function apply(fileName) {
  const [, name, version] = fileName.match(NAME) ?? [];
  if (!name) throw new Error(`${fileName}: not named <package>@<version>.patch`);
  const installed = installedVersion(name);
  if (installed === null) throw new Error(`${fileName}: ${name} is not installed (run npm ci in web/)`);
  if (installed !== version) {
    throw new Error(`${fileName}: made for ${name} ${version}, but ${installed} is installed; make the patch again`);
  }
  const file = join(PATCHES, fileName);
  // Reversing cleanly means it is in place already.
  if (patchTool(file, '-R', '--dry-run').status === 0) return false;
  // Tried first, so that a patch that does not apply leaves no file half changed.
  for (const options of [['--dry-run'], ['--no-backup-if-mismatch']]) {
    const run = patchTool(file, '-N', ...options);
    if (run.error) throw new Error(`${fileName}: cannot run patch: ${run.error.message}`);
    if (run.status !== 0) throw new Error(`${fileName} does not apply:\n${run.stdout}${run.stderr}`);
  }
  return true;
}

try {
  for (const fileName of readdirSync(PATCHES).filter((name) => name.endsWith('.patch')).sort()) {
    if (apply(fileName)) console.log(`patched ${fileName.replace(/\.patch$/, '')}`);
  }
} catch (error) {
  console.error(`web/patches: ${error.message}`);
  process.exitCode = 1;
}
