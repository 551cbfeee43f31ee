// Opens the live page N times in headless Chromium (a fresh page each time)
// and prints the median time from the start of navigation until the page's
// first full draw (window.lumivaneFirstDraw: every plot and table filled once).
//   node first_draw.js URL N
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

(async () => {
  const [url, n] = [process.argv[2], Number(process.argv[3] || 5)];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const ctx = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath(), headless: true, args,
                                                                viewport: { width: 1280, height: 900 } });
  const times = [];
  try {
    for (let i = 0; i <= n; i++) {
      const page = await ctx.newPage();
      await page.goto(url);
      await page.waitForFunction(() => window.lumivaneFirstDraw !== undefined, null, { timeout: 60000 });
      const t = await page.evaluate(() => window.lumivaneFirstDraw);
      if (i > 0) times.push(t);  // the first run warms the browser's caches
      await page.close();
    }
  } finally {
    await ctx.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)].toFixed(1));
})().catch(e => { console.error(e); process.exit(1); });
