// Headless Chromium for the page tests: the machine's own (never a downloaded
// one), in a throw-away profile, driven by playwright-core.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

function chromiumPath() {
  if (process.env.LV_CHROMIUM) return process.env.LV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, 'chromium');
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
  }
  throw new Error('no chromium on PATH (set LV_CHROMIUM)');
}

// Answers { ctx, close }: the browser context and what ends it and removes its profile.
async function launch(viewport) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args, viewport: viewport || { width: 1280, height: 900 } });
  return {
    ctx,
    close: async () => {
      await ctx.close();
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
}

function report(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

module.exports = { launch, report };
